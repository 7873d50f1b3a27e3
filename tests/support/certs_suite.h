// The base of a test suite whose cases share one set of test certificates (Certs), made
// once per suite in a temporary folder. Every case fails at its start, naming openssl's
// log, when openssl could not make them; a suite with more set-up calls
// ASSERT_NO_FATAL_FAILURE(CertsSuite::SetUp()) where it needs them.
#pragma once

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "support/tls_fixture.h"

namespace relay_test {

class CertsSuite : public testing::Test {
protected:
    static void SetUpTestSuite() {
        certs_dir_ = new qel_test::TempDir;
        certs_ = new Certs(certs_dir_->path());
        certs_ok_ = certs_->make();
    }
    static void TearDownTestSuite() {
        delete certs_;
        certs_ = nullptr;
        delete certs_dir_;
        certs_dir_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(certs_ok_) << "openssl could not make the test certificates; see "
                               << (certs_dir_->path() / "openssl.log");
    }

    static inline qel_test::TempDir* certs_dir_ = nullptr;
    static inline Certs* certs_ = nullptr;
    static inline bool certs_ok_ = false;
};

}  // namespace relay_test
