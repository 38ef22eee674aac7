#pragma once
// Small questions to the host system: free space, a file's birth time, and
// whether the program runs with administrator rights. Plain calls; safe
// from any thread.
#include <cstdint>
#include <string>

#include "talmora/util/result.h"

namespace talmora::platform {

// Bytes that the calling user may still write on the file system holding
// path (the space kept for root not counted).
Result<int64_t> freeSpace(const std::string& path);

// When path was created, in Unix milliseconds; 0 when the file system keeps
// no birth time or path cannot be examined.
int64_t birthTime(const std::string& path);

// Whether the program runs as root.
bool isElevated();

// The system this build runs on, as the page names it ("linux"): the page
// picks the texts that fit it.
const char* osName();

}  // namespace talmora::platform
