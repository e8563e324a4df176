#ifndef PORTABILITY_UNICHARUTILS_H
#define PORTABILITY_UNICHARUTILS_H

// Number functions of the Windows C library over wide text.

// wcstol with base 0: a leading "0x" reads hexadecimal and a leading "0"
// octal, so "010" gives 8.
int _wtoi(const wchar_t* text);
float _wcstof(const wchar_t* text);
// Radix 10, 16 (lower case, no prefix) or 8 into a buffer of at least 12
// characters; returns the buffer, or NULL (nothing written) for any other
// radix or a NULL buffer.
wchar_t* _itow(int value, wchar_t* buffer, int radix);

#endif // PORTABILITY_UNICHARUTILS_H
