// SPDX-License-Identifier: BSD-2-Clause-Patent
// The program's end: exit and atexit of the kit's C library.
#pragma once

#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1

// The kit's C library keeps at most this many atexit handlers.
#define KIT_ATEXIT_MAX 32

// Hidden declarations: every call binds to the kit's own routines inside the
// module, never to a C library of the host that runs a test.
extern "C" {
// Ends the program with Status: the atexit handlers run, last registered
// first, and the application ends with Status as its exit value (1 gives
// EFI_ABORTED, any other value its sign-extended self).
[[noreturn]] __attribute__((visibility("hidden"))) void exit(int Status);
// Registers Function to run at the program's end. 0 on success, non-zero
// when the table is full or no program is running.
__attribute__((visibility("hidden"))) int atexit(void (*Function)(void));
}
