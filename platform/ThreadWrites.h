// How much one thread of this process has written, as the kernel counts it (the bytes its write
// calls handed over, to whatever file): another thread can tell a writer that is inside a slow
// write from one that gets nowhere, without asking the drive the writer waits on.
#pragma once

#include <cstdint>

#include <sys/types.h>

// The calling thread's id as the kernel knows it.
pid_t CurrentKernelThreadId();

// False when the count cannot be read (no /proc, or the thread has ended).
bool ThreadBytesWritten(pid_t threadId, uint64_t* bytes);
