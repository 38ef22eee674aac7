#pragma once
// Helpers of the text pad's HTTP side: the long-poll wait, the names of saved
// text files and the kept-text path. All are thread-safe; waitForText blocks
// the calling request thread only.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "talmora/http/request.h"
#include "talmora/service/text/shared_text.h"

namespace talmora {

inline constexpr size_t kTextSetBodyMax = 1576960;  // 1.5 MiB + 4 KiB
inline constexpr size_t kTextSmallBodyMax = 4096;
inline constexpr std::chrono::milliseconds kTextWait{25'000};

// Waits while the client's seq and epoch are current, until a change, the
// timeout or the client hanging up. Returns at once when the client is
// behind, on another epoch, or kTextMaxWaiters already wait.
void waitForText(SharedText& st, http::Request& req, int64_t seq, std::string_view epoch,
                 std::chrono::milliseconds timeout);

// The file name for saving the pad: the wished name made safe with ".txt",
// or "Text <local date-time>" ("Текст ..." for lang "ru") when nothing is left.
std::string textFileName(std::string_view name, int64_t atMs, std::string_view lang);

// Every CR LF to LF, then every LF to CR LF; lone CRs stay.
std::string crlfText(std::string_view text);

// "text.json" in the data folder.
std::string textPath();

}  // namespace talmora
