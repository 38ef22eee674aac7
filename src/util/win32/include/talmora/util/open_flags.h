#pragma once
// The O_* flags that Env::open takes: the C runtime's, and for the POSIX
// ones it lacks, bits it does not use, which the Win32 Env reads itself.
#include <fcntl.h>

// Handles are never inherited by started programs unless handed to them.
#define O_CLOEXEC _O_NOINHERIT
#define O_NOFOLLOW 0x1000000
#define O_DIRECTORY 0x2000000
