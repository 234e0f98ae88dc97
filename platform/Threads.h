// Threads with 32-bit ids and a message queue each, as the station's workers expect them.
//
// The queue is created with the thread, so a post made before the thread first waits is kept.
// Posting never blocks: it fails for an unknown or ended thread and for a full queue.
#pragma once

#include "platform/KernelObject.h"
#include "platform/WinTypes.h"

#include <cstddef>

using LPTHREAD_START_ROUTINE = DWORD (*)(void* param);

constexpr size_t kThreadQueueCapacity = 10000;

// Starts a thread running proc(param). Returns a waitable handle (signalled when the thread has
// ended; close it with CloseHandle) and stores the thread id, usable at once, in *threadId.
// Returns null on failure.
HANDLE CreateThread(void* security, size_t stackSize, LPTHREAD_START_ROUTINE proc, void* param,
                    DWORD flags, DWORD* threadId);

DWORD GetCurrentThreadId();

// Names the calling thread as ps, top and /proc show it (at most 15 characters are kept), so a
// server's threads can be told from the channels' when their time is measured.
void NameCurrentThread(const char* name);

DWORD GetThreadId(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

// Queues a message for the thread. Fails (returns FALSE) for an unknown or ended thread and for
// a queue already holding kThreadQueueCapacity messages.
BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);

// Waits for the next message of the calling thread's queue. Returns 0 for WM_QUIT, otherwise
// non-zero. A thread not created by CreateThread gets a queue on its first call.
BOOL GetMessage(MSG* msg, void* hwnd, UINT filterMin, UINT filterMax);

// Waits up to `timeoutMs` for a message in the calling thread's queue and leaves it there: TRUE
// when one waits, FALSE when the time ran out. For a thread that must look at something else now
// and then while its messages are quiet.
BOOL WaitForThreadMessage(DWORD timeoutMs);

// Looks at the calling thread's queue without waiting; PM_REMOVE takes the message.
BOOL PeekMessage(MSG* msg, void* hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);

// Number of messages waiting in a thread's queue (0 for an unknown thread). For tests and
// diagnostics.
size_t GetThreadQueueLength(DWORD threadId);
