// Zumelk stand-in: the zoom setting library. The frame loads it from the suite folder and
// calls its dialog export CreateBaiWindowEX with its window, the current zoom text and a
// cleared 100-byte result buffer; it relies only on the result: the new zoom text in the
// form of the settings value bairitu ("3/4:3/5:1/2:"), or an empty text when the user
// cancelled.
//
// The answer comes from QEL_ZUMELK_RESULT (at most 99 bytes are taken); unset or empty is
// a cancelled dialog. Each call appends "Zumelk CreateBaiWindowEX <owner> <zoom text>" to
// $QEL_STANDIN_LOG.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "standins/standin_log.h"

extern "C" __attribute__((visibility("default"))) void CreateBaiWindowEX(uint32_t owner, const char* zoom_text,
                                                                         char* result) {
    std::string owner_text = std::to_string(owner);
    std::string current = zoom_text ? std::string(zoom_text, strnlen(zoom_text, 100)) : std::string();
    char name[] = "Zumelk";
    char fn[] = "CreateBaiWindowEX";
    char* argv[] = {name, fn, owner_text.data(), current.data(), nullptr};
    standin::log_call("Zumelk", 4, argv);
    if (!result) return;
    const char* answer = std::getenv("QEL_ZUMELK_RESULT");
    if (!answer) answer = "";
    std::size_t n = strnlen(answer, 99);
    std::memcpy(result, answer, n);
    result[n] = '\0';
}
