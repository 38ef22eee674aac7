#pragma once
// Whole pages for the pooled copy buffers, straight from the system, so that
// their memory can be handed back while the buffer stays mapped. One file per
// platform implements these (pages_posix.cpp, pages_win32.cpp). Safe from any thread.
#include <cstddef>

namespace talmora::pages {

// size bytes of zero-filled read-write pages, or nullptr when the system
// has none to give.
char* map(size_t size);
// Unmaps what map returned, with the same size.
void unmap(char* p, size_t size);
// Gives the memory of a mapped range back; the range stays usable and reads
// as zero afterwards.
void discard(char* p, size_t size);

}  // namespace talmora::pages
