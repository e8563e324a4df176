/*
 * Implements the messaging library's exceptions, which carry only a type and a code and build
 * their description text when it is asked for. GetErrorDescriptionA and GetErrorDescriptionW first
 * free any earlier description, then fill the narrow or wide buffer from the internal or system
 * helper. The exception owns that text until the next request, an assignment or its destruction.
 * System exceptions capture errno when they are constructed. System text is read with strerror_r
 * into a stack buffer and then copied into a new array.
 */
#include "messaging/Exceptions.h"

#include "messaging/ErrorLogger.h"
#include "messaging/StringFunctions.h"

#include <cerrno>
#include <cstring>
#include <cwchar>

namespace {

// strerror_r comes in a GNU form (returns the text) and an XSI form (fills
// the buffer); either way the text ends up returned here.
[[maybe_unused]] const char* StrerrorResult(const char* text, const char*)
{
    // GNU form: the returned pointer is the text, which need not be the buffer.
    return text;
}
[[maybe_unused]] const char* StrerrorResult(int result, const char* buffer)
{
    // XSI form: zero means the buffer was filled, and any other result gives fixed text.
    return result == 0 ? buffer : "Unknown error";
}

template <class Char>
Char* CopyText(const Char* text, size_t length)
{
    // Copies length + 1 elements, so text[length] must be the terminator; the caller releases the
    // copy with delete[].
    Char* copy = new Char[length + 1];
    std::memcpy(copy, text, (length + 1) * sizeof(Char));
    return copy;
}

} // namespace

CExceptionBase::CExceptionBase(EXCEPTION_TYPE type, int code) : m_code(code), m_type(type)
{
}

CExceptionBase::CExceptionBase(const CExceptionBase& other)
    : m_code(other.m_code), m_type(other.m_type)
{
}

CExceptionBase& CExceptionBase::operator=(const CExceptionBase& other)
{
    // The target's description belonged to its old code and is dropped; the source's description
    // is not taken.
    if (this != &other) {
        ClearDescriptionBuffer();
        m_code = other.m_code;
        m_type = other.m_type;
    }
    return *this;
}

CExceptionBase::~CExceptionBase()
{
    ClearDescriptionBuffer();
}

const char* CExceptionBase::GetErrorDescriptionA()
{
    // Both buffers are freed on every call, so a pointer returned by an earlier A or W call stops
    // being valid.
    ClearDescriptionBuffer();
    if (m_type == EXCEPTION_TYPE_INTERNAL)
        GetInternalErrorDescriptionA(m_code, &m_descriptionA);
    else if (m_type == EXCEPTION_TYPE_SYSTEM)
        GetSystemErrorDescriptionA(m_code, &m_descriptionA);
    // Null when the type is neither internal nor system, since no branch fills the buffer.
    return m_descriptionA;
}

const wchar_t* CExceptionBase::GetErrorDescriptionW()
{
    ClearDescriptionBuffer();
    if (m_type == EXCEPTION_TYPE_INTERNAL)
        GetInternalErrorDescriptionW(m_code, &m_descriptionW);
    else if (m_type == EXCEPTION_TYPE_SYSTEM)
        GetSystemErrorDescriptionW(m_code, &m_descriptionW);
    return m_descriptionW;
}

void CExceptionBase::ClearDescriptionBuffer()
{
    // Deleting null does nothing, so repeated clears and the destructor's clear need no check.
    delete[] m_descriptionA;
    m_descriptionA = nullptr;
    delete[] m_descriptionW;
    m_descriptionW = nullptr;
}

void CExceptionBase::PrintDebugTrace()
{
    const char* description = GetErrorDescriptionA();
    // The description stays owned by the exception; it is not freed here.
    LogError("Exception (Error code = %d) : %s\n", m_code, description ? description : "<null>");
}

CSocketLibException::CSocketLibException(int code) : CExceptionBase(EXCEPTION_TYPE_INTERNAL, code)
{
}

// errno is read at construction, so the exception must be built before any other call can change
// errno.
CSystemException::CSystemException() : CExceptionBase(EXCEPTION_TYPE_SYSTEM, errno)
{
}

CSocketException::CSocketException() : CExceptionBase(EXCEPTION_TYPE_SYSTEM, errno)
{
}

void GetInternalErrorDescriptionA(int, char** out)
{
    UnicodeToMultiByte(CExceptionBase::DEFAULT_DESCRIPTION, out);
}

void GetInternalErrorDescriptionW(int, wchar_t** out)
{
    *out = CopyText(CExceptionBase::DEFAULT_DESCRIPTION,
                    std::wcslen(CExceptionBase::DEFAULT_DESCRIPTION));
}

void GetSystemErrorDescriptionA(int code, char** out)
{
    char buffer[256];
    // Overload resolution picks the StrerrorResult matching whichever strerror_r form the platform
    // declares.
    const char* text = StrerrorResult(strerror_r(code, buffer, sizeof buffer), buffer);
    *out = CopyText(text, std::strlen(text));
}

void GetSystemErrorDescriptionW(int code, wchar_t** out)
{
    char* narrow = nullptr;
    // The wide text is converted from the narrow text; the narrow copy is freed afterwards,
    // whatever the conversion gives.
    GetSystemErrorDescriptionA(code, &narrow);
    MultiByteToUnicode(narrow, out);
    delete[] narrow;
}
