#include <windows.h>

#include "pages.h"

namespace talmora::pages {

char* map(size_t size) {
  return static_cast<char*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void unmap(char* p, size_t size) {
  (void)size;  // a release takes the whole reservation
  VirtualFree(p, 0, MEM_RELEASE);
}

// Decommitted pages give their memory back; committed again, they read as
// zero on the next touch, as dropped anonymous pages do on POSIX. The
// commit takes back the charge the decommit just gave up.
void discard(char* p, size_t size) {
  VirtualFree(p, size, MEM_DECOMMIT);
  VirtualAlloc(p, size, MEM_COMMIT, PAGE_READWRITE);
}

}  // namespace talmora::pages
