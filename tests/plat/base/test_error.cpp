// Error numbers and FormatMessage texts.
#include "plat/base/error/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "plat/base/text/text.h"

using namespace plat::error;

namespace {

TEST(FormatMessage, KnownNumbersGiveTheTextWithCrLf) {
    struct Case {
        uint32_t code;
        const char* utf8;
    } cases[] = {
        {2, "指定されたファイルが見つかりません。"},
        {3, "指定されたパスが見つかりません。"},
        {5, "アクセスが拒否されました。"},
        {8, "このコマンドを実行するのに十分な記憶域がありません。"},
        {32, "プロセスはファイルにアクセスできません。別のプロセスが使用中です。"},
        {80, "ファイルが存在します。"},
        {87, "パラメーターが間違っています。"},
        {112, "ディスクに十分な空き領域がありません。"},
        {126, "指定されたモジュールが見つかりません。"},
        {127, "指定されたプロシージャが見つかりません。"},
        {183, "既に存在するファイルを作成することはできません。"},
        {193, "指定されたファイルは有効なアプリケーションではありません。"},
        {1223, "この操作はユーザーによって取り消されました。"},
    };
    for (const auto& c : cases) {
        auto w = format_message_w(c.code);
        ASSERT_TRUE(w) << c.code;
        EXPECT_EQ(*w, plat::text::utf8_to_utf16(c.utf8) + u"\r\n") << c.code;
        auto a = format_message(c.code);
        ASSERT_TRUE(a) << c.code;
        EXPECT_EQ(*a, plat::text::sj(c.utf8) + "\r\n") << c.code;
    }
}

TEST(FormatMessage, EveryNumberTheLayerReportsHasAText) {
    for (uint32_t code : {0u, 1u, 6u, 11u, 14u, 18u, 109u, 122u, 123u, 145u, 206u, 267u, 1155u, 1156u,
                          1157u, 1812u, 1813u}) {
        auto w = format_message_w(code);
        ASSERT_TRUE(w) << code;
        ASSERT_GE(w->size(), 3u);
        EXPECT_EQ(w->substr(w->size() - 2), u"\r\n") << code;
        // CP932 text: no substitute '?' from a character CP932 cannot hold.
        EXPECT_EQ(format_message(code)->find('?'), std::string::npos) << code;
    }
}

TEST(FormatMessage, UnknownNumbersFailLikeWindows) {
    for (uint32_t code : {4242u, 12345u, 0xFFFFFFFFu, 317u}) {
        set_last_error(0);
        EXPECT_FALSE(format_message_w(code)) << code;
        EXPECT_EQ(last_error(), ERROR_MR_MID_NOT_FOUND);
        EXPECT_FALSE(format_message(code)) << code;
    }
}

TEST(LastError, IsPerThread) {
    set_last_error(ERROR_ACCESS_DENIED);
    uint32_t seen = 99;
    std::thread([&] {
        seen = last_error();
        set_last_error(ERROR_DISK_FULL);
    }).join();
    EXPECT_EQ(seen, ERROR_SUCCESS);
    EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);
}

TEST(LastError, FromErrno) {
    struct Case {
        int err;
        uint32_t code;
    } cases[] = {
        {0, ERROR_SUCCESS},           {ENOENT, ERROR_FILE_NOT_FOUND}, {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED}, {EPERM, ERROR_ACCESS_DENIED},   {EEXIST, ERROR_ALREADY_EXISTS},
        {ENOSPC, ERROR_DISK_FULL},     {EFBIG, ERROR_DISK_FULL},      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {ENOEXEC, ERROR_BAD_EXE_FORMAT},
        {EINVAL, ERROR_INVALID_PARAMETER}, {ENOTEMPTY, ERROR_DIR_NOT_EMPTY}, {EXDEV, ERROR_INVALID_FUNCTION},
    };
    for (const auto& c : cases) EXPECT_EQ(from_errno(c.err), c.code) << c.err;
}

}  // namespace
