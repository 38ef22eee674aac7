#include "pages.h"

#include <sys/mman.h>

namespace talmora::pages {

char* map(size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
}

void unmap(char* p, size_t size) { ::munmap(p, size); }

// Private anonymous pages dropped this way read as zero on the next touch.
void discard(char* p, size_t size) { ::madvise(p, size, MADV_DONTNEED); }

}  // namespace talmora::pages
