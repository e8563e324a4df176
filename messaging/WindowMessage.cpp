/*
 * Windows message calls mapped onto the endpoint front; only PostMessage reaches another program,
 * and the synchronous calls return 0 without sending anything.
 */
#include "messaging/WindowMessage.h"

HWND FindWindow(const wchar_t* className, const wchar_t* windowName)
{
    (void)windowName;
    return FindWindowClassID(className);
}

unsigned int RegisterWindowMessage(const wchar_t* name)
{
    return RegisterIPCMessage(name);
}

int PostMessage(HWND hwnd, unsigned int msg, unsigned int wParam, int lParam)
{
    // wParam is converted to int and goes first, lParam second, which is the order the receiver
    // gets them in.
    int params[2] = {static_cast<int>(wParam), lParam};
    return CIPCClient::PostMessage(hwnd, msg, params, 2) ? 1 : 0;
}

int SendMessage(HWND hwnd, unsigned int msg, unsigned int wParam, int lParam)
{
    (void)hwnd;
    (void)msg;
    (void)wParam;
    (void)lParam;
    return 0;
}

int SendMessageTimeout(HWND hwnd, unsigned int msg, unsigned int wParam, int lParam,
                       unsigned int flags, unsigned int timeout, unsigned int* result)
{
    (void)hwnd;
    (void)msg;
    (void)wParam;
    (void)lParam;
    (void)flags;
    (void)timeout;
    (void)result;
    return 0;
}
