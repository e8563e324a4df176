#ifndef NORVO_PORTABILITY_EVENT_H
#define NORVO_PORTABILITY_EVENT_H

// Windows event handles over a pipe: an event is signalled while its pipe
// holds a byte. Both pipe ends are non-blocking and close-on-exec; a pipe too
// full to take another byte is already signalled, so SetEvent never blocks.
// Waits use poll, so any descriptor number works, and a waiter that loses a
// race for the byte waits only for the time that is left.

#include "portability/WinBase.h"

#include <pthread.h>

#define WAIT_OBJECT_0 0x0u
#define WAIT_TIMEOUT 0x102u
#define WAIT_FAILED 0xFFFFFFFFu
#define INFINITE 0xFFFFFFFFu

enum {
    WIN32_HANDLE_EVENT = 0,          // the only kind CreateEvent makes
    WIN32_HANDLE_COUNTED_PIPE = 1,
    WIN32_HANDLE_PIPE = 2,
    WIN32_HANDLE_DESCRIPTOR = 3
};

// The record behind an event HANDLE. `lock` guards the pipe's reads and
// writes; waiters block outside it.
typedef struct tagWIN32_HANDLE {
    uint32_t type;
    int32_t readEnd;
    int32_t writeEnd;
    unsigned char manualReset;
    int32_t count;         // type 1: signals available
    int32_t* descriptor;   // type 3: owned, closed and freed by CloseHandle
    pthread_mutex_t lock;
} WIN32_HANDLE;

HANDLE CreateEvent(_SECURITY_ATTRIBUTES* attributes, bool manualReset, bool initialState,
                   const wchar_t* name);
BOOL SetEvent(HANDLE handle);
BOOL ResetEvent(HANDLE handle);
// WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED (also for NULL). An auto-reset
// event consumes every pending signal at once; a manual-reset one stays set.
DWORD WaitForSingleObject(HANDLE handle, DWORD ms);
BOOL CloseHandle(HANDLE handle);

#endif
