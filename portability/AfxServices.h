#pragma once

// The class library's small services: the debug trace, the module state,
// address checks and the resource strings.

#include <cstddef>

struct AFX_MODULE_STATE;

// Trace output is switched off on this platform: both forms do nothing.
void ATLTRACE(const char* format, ...);
void ATLTRACE(const wchar_t* format, ...);

// There is no module state here; always NULL.
AFX_MODULE_STATE* AfxGetStaticModuleState();

// True for any non-null pointer: size and access are not checked.
bool AtlIsValidAddress(const void* p, size_t size, bool writable = true);
bool AfxIsValidAddress(const void* p, size_t size, bool writable = true);

// Copies the text of a framework error id (0xF021-0xF025; "Unknown error" for
// any other id), cut to size - 1 characters, and a terminator into buffer.
// Returns the number of characters copied; a size of 0 writes nothing.
int AfxLoadString(unsigned id, wchar_t* buffer, unsigned size);
