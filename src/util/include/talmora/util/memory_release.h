#pragma once
// Giving memory back to the system once work has stopped. A burst of
// connections leaves free pages in every allocator arena its threads used,
// and pooled buffers keep theirs; nothing else returns them while the
// program sits idle. Releasing after every transfer instead would cost each
// one a TLB shootdown across all CPUs, so the release waits for a pause.
// Every function here is safe from any thread.
#include <chrono>
#include <cstddef>
#include <functional>

namespace talmora {

inline constexpr std::chrono::milliseconds kReleaseQuiet{500};

// Asks for a release once no further request has come for kReleaseQuiet: a
// run of requests costs one release after the last. Cheap (a lock and a
// wake), safe from any thread; the release runs on a thread of its own,
// first the releasers, then the allocator's trim.
void releaseMemorySoon();

// Adds what a release also gives back (a pool's idle buffers); fn runs on
// the release thread. removeReleaser waits for a release running fn.
size_t addReleaser(std::function<void()> fn);
void removeReleaser(size_t id);

// Ends the release thread (for the end of the program) and returns when it
// has ended; later requests are ignored.
void stopMemoryRelease();

// How many releases have run, for tests.
size_t memoryReleases();

}  // namespace talmora
