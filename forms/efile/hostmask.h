// The login password in the host data the form window logs or shows.
//
// The host sends the e-filing login password as the text of ESC [ 201 ; len ; 3 W (and of
// the older ESC [ 200 ; len ; 6 W). The command log and the raw-data box show host data
// as it arrives, block by block; this follows the byte stream across the blocks (a
// command may be split anywhere) and hides the password's text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvgp2::efile {

class HostDataMask {
public:
    // The block with the password text of the parameter commands replaced: "****" where
    // the text begins, its bytes left out (also when they arrive in later blocks).
    std::string apply(std::string_view block);

private:
    enum class State { data, escape, params, secret };
    State state_ = State::data;
    std::string params_;   // the parameter bytes after ESC [ (at most SEQ_MAX)
    uint32_t left_ = 0;    // password bytes still to leave out
};

}  // namespace kvgp2::efile
