#pragma once
// Winsock for the desk's Windows files: started once for the process, and
// its errors as values. Included only by *_win32.cpp files.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "talmora/util/result.h"

namespace talmora::desk::win32 {

// WSAStartup once for the process; Winsock is never shut down (other parts
// of the program may still hold sockets at exit).
inline bool startWinsock() {
  static const bool ok = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  return ok;
}

inline Error wsaError(std::string what, int code) {
  return Error{what + ": Winsock error " + std::to_string(code), "", code};
}

}  // namespace talmora::desk::win32
