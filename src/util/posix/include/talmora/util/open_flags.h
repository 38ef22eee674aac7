#pragma once
// The O_* flags that Env::open takes: open(2)'s own on POSIX systems.
#include <fcntl.h>
