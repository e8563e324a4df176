#ifndef NORVO_MESSAGING_LIBPARLON_H
#define NORVO_MESSAGING_LIBPARLON_H

// The suite's programs address each other as Windows programs do: by the
// class name of a program's main window (an endpoint id) and by message
// numbers registered under a name. This module turns those terms into the
// library's: endpoint ids, handshake texts and registered message numbers.

#include <cstdint>

// An endpoint id, never a pointer: the 1-based row of a window-class name in
// g_classNameArrayIPC. Lookups never give 0.
typedef uint32_t HWND;

// Bytes of a handshake text: 15 ASCII digits and a NUL.
constexpr int IPC_HANDSHAKE_LENGTH = 16;

// The 35 window-class names; row n - 1 is endpoint id n. The order is part of
// the protocol: every program of the suite derives the same ids from it.
constexpr int IPC_CLASS_NAME_COUNT = 35;
extern const wchar_t* const g_classNameArrayIPC[IPC_CLASS_NAME_COUNT];

// The id of the first row equal to className (case-sensitive, in full); 1 for
// any other name, null included. Rows 1 and 26 are equal, so 26 is never given.
HWND FindWindowClassID(const wchar_t* className);
HWND FindWindow(const wchar_t* className);

// 0xC000 + (sum of code x 1-based position, wrapping at 32 bits) % 0x3FFF, so
// 0xC000 to 0xFFFE; 0 for a null name. Both peers compute it from the name.
unsigned int RegisterIPCMessage(const wchar_t* name);

// Writes IPC_HANDSHAKE_LENGTH bytes: the id as 15 zero-padded decimal digits
// and a NUL.
void ConvertHWNDToHandshake(HWND id, unsigned char* out);

#endif // NORVO_MESSAGING_LIBPARLON_H
