# The Windows build's dependencies and modules. Only what Debian carries for
# MinGW (libgcrypt, zlib, the runtime) and the Windows API are linked; the
# header-only Boost and JSON of the build machine serve both builds.

# Boost and nlohmann-json from the host's /usr/include, without the host's
# other headers: a folder holding links to just those two.
set(_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_host_headers})
foreach(h IN ITEMS boost nlohmann)
  if(NOT EXISTS /usr/include/${h})
    message(FATAL_ERROR "/usr/include/${h} is missing: run scripts/bootstrap")
  endif()
  file(CREATE_LINK /usr/include/${h} ${_host_headers}/${h} SYMBOLIC)
endforeach()
add_library(talmora_host_headers INTERFACE)
target_include_directories(talmora_host_headers SYSTEM INTERFACE ${_host_headers})
add_library(Boost::headers ALIAS talmora_host_headers)
add_library(nlohmann_json::nlohmann_json ALIAS talmora_host_headers)

# Static libraries, so that the program runs with no DLL beside it.
find_library(TALMORA_GCRYPT_LIB NAMES libgcrypt.a REQUIRED)
find_library(TALMORA_GPG_ERROR_LIB NAMES libgpg-error.a REQUIRED)
find_library(TALMORA_ZLIB_LIB NAMES libz.a REQUIRED)
find_path(TALMORA_GCRYPT_INCLUDE gcrypt.h REQUIRED)
add_library(talmora_gcrypt INTERFACE)
target_include_directories(talmora_gcrypt INTERFACE ${TALMORA_GCRYPT_INCLUDE})
# libgpg-error's Windows parts need these system libraries.
target_link_libraries(talmora_gcrypt INTERFACE ${TALMORA_GCRYPT_LIB} ${TALMORA_GPG_ERROR_LIB} ws2_32)
add_library(talmora_zlib INTERFACE)
target_include_directories(talmora_zlib INTERFACE ${TALMORA_GCRYPT_INCLUDE})
target_link_libraries(talmora_zlib INTERFACE ${TALMORA_ZLIB_LIB})

# The Windows API of Vista and later (WSAPoll, BCrypt, the wide-path calls).
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
# MinGW's libstdc++ 12 has no futex, and its fallback for atomic waits can
# lose a wake (the notifier does not take the waiters' mutex). std::stop_callback's
# end waits that way for a callback running on the stopping thread, and hung
# there for good. Its semaphores over the system's semaphores (winpthreads)
# have no such gap. Every unit of the build must agree, so it is set here.
add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)

if(TALMORA_TESTS)
  # GoogleTest built from Debian's sources with the cross compiler; the test
  # programs run under Wine from the Linux build's CTest.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  # (It names its targets GTest::gtest, GTest::gtest_main and GTest::gmock.)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# The libraries that build for Windows so far, in dependency order.
set(TALMORA_WINDOWS_MODULES util transfer http app desk updfmt update platform)
talmora_add_modules(${TALMORA_WINDOWS_MODULES})
# Libraries that build here but whose tests still speak POSIX sockets.
set(TALMORA_WINDOWS_MODULES_UNTESTED deskmgr)
talmora_add_modules(${TALMORA_WINDOWS_MODULES_UNTESTED})
include(cmake/windows_resources.cmake)
if(TALMORA_TESTS)
  foreach(m IN LISTS TALMORA_WINDOWS_MODULES)
    add_subdirectory(tests/unit/${m})
  endforeach()
  add_subdirectory(tests/windows/probe)
endif()
