#ifndef NORVO_MESSAGING_WINDOWMESSAGE_H
#define NORVO_MESSAGING_WINDOWMESSAGE_H

// The Windows window-message calls, each a thin layer over the endpoint front
// (libParlon): a window is found by its class name alone, and its handle is
// the endpoint id. All of them run on the caller's thread.

#include "messaging/libParlon.h"

// FindWindowClassID(className); the window name is ignored. Never 0.
HWND FindWindow(const wchar_t* className, const wchar_t* windowName);

// RegisterIPCMessage(name).
unsigned int RegisterWindowMessage(const wchar_t* name);

// Posts msg with the two parameters, wParam first, to the endpoint's server on
// a new connection (CIPCClient::PostMessage). 1 when it was queued on the
// connection; 0 when the endpoint's port is unknown or 0, or the connection or
// handshake failed. Blocks for the connect and up to 10 s for the handshake.
int PostMessage(HWND hwnd, unsigned int msg, unsigned int wParam, int lParam);

// The synchronous calls send nothing on this platform: callers that wait for
// an answer always read 0. *result is left untouched.
int SendMessage(HWND hwnd, unsigned int msg, unsigned int wParam, int lParam);
int SendMessageTimeout(HWND hwnd, unsigned int msg, unsigned int wParam, int lParam,
                       unsigned int flags, unsigned int timeout, unsigned int* result);

#endif // NORVO_MESSAGING_WINDOWMESSAGE_H
