// Text-utility functions that only the tests use. They are not in the
// program: their definitions are in the test-support library, which the
// program does not link, so the program cannot reach a shell through them.
#pragma once

#include <cstdio>

#include "platform/wide_string.h"

// Runs `command` through the shell (the C library's system) and returns its
// wait status, or -1 when no shell could be started. Only for fixed command
// texts: never put a path into it; use run_program for that.
int run_linux_command(const char* command);

// fopen of the narrowed path and mode. Returns null on failure (errno set).
FILE* _wfopen(const WChar* path, const WChar* mode);
