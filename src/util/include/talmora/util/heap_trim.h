#pragma once
// Giving freed heap memory back to the system once work has stopped. A burst
// of connections leaves free pages behind in every allocator arena its
// threads used; nothing else returns them while the program sits idle.
#include <chrono>
#include <cstddef>

namespace talmora {

inline constexpr std::chrono::milliseconds kHeapTrimQuiet{500};

// Asks for a trim once no further request has come for kHeapTrimQuiet: a
// run of requests costs one trim after the last. Cheap (a lock and a wake),
// safe from any thread; the trim runs on a thread of its own.
void trimHeapSoon();

// How many trims have run, for tests.
size_t heapTrims();

}  // namespace talmora
