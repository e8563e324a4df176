#ifndef NORVO_MESSAGING_LIBPARLON_H
#define NORVO_MESSAGING_LIBPARLON_H

// The suite's programs address each other as Windows programs do: by the
// class name of a program's main window (an endpoint id) and by message
// numbers registered under a name. This module turns those terms into the
// library's: endpoint ids, handshake texts and registered message numbers, and
// the port registry in the settings store.

#include <array>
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

typedef std::array<unsigned char, IPC_HANDSHAKE_LENGTH> CIPCHandshakeText;

// Port registry: one integer per server under key "libParlon" of the per-user
// settings of application "IPCServerPort", organisation "NORVO Technologies";
// the value name is the handshake's 15 digits. 0, or no entry, means that the
// endpoint's program is not running. Each access holds the settings store's
// names lock throughout, so any thread may call these.
void WriteServerPortToPreference(const unsigned char* handshake, unsigned short port);
// 0 when there is no entry, and for a null handshake.
unsigned short GetServerPortToPreference(const unsigned char* handshake);

#endif // NORVO_MESSAGING_LIBPARLON_H
