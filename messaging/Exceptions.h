#ifndef MESSAGING_EXCEPTIONS_H
#define MESSAGING_EXCEPTIONS_H

// The messaging library's exception family. Exceptions never leave the
// library: it catches them by value at its thread and call boundaries and
// prints them with PrintDebugTrace.
//
// A copy carries the code and the type, never the description; a
// description is built on demand, on the thread that asks, and is owned by
// the exception until the next request or its destruction.

enum EXCEPTION_TYPE : int {
    EXCEPTION_TYPE_INTERNAL = 0, // internal error; the code is always 0 here
    EXCEPTION_TYPE_SYSTEM = 1    // the code is an errno value
};

class CExceptionBase
{
public:
    static constexpr int DEFAULT_ERROR_CODE = 0;
    static constexpr const wchar_t* DEFAULT_DESCRIPTION = L"Unknown error";

    CExceptionBase(EXCEPTION_TYPE type, int code);
    CExceptionBase(const CExceptionBase& other);
    CExceptionBase& operator=(const CExceptionBase& other);
    virtual ~CExceptionBase();

    int GetErrorCode() const { return m_code; }
    EXCEPTION_TYPE GetExceptionType() const { return m_type; }

    // Replace the previous description; null for an unknown type.
    const char* GetErrorDescriptionA();
    const wchar_t* GetErrorDescriptionW();
    void ClearDescriptionBuffer();

    // Logs "Exception (Error code = %d) : %s\n" through LogError.
    virtual void PrintDebugTrace();

private:
    int m_code;
    EXCEPTION_TYPE m_type;
    // At most one of the two is set: the last description asked for.
    char* m_descriptionA = nullptr;
    wchar_t* m_descriptionW = nullptr;
};

// Type 0 with the given code: the peer closed the connection, a thread could
// not be created, a frame is too large.
class CSocketLibException : public CExceptionBase
{
public:
    explicit CSocketLibException(int code);
};

// Type 1 with errno at construction: frame reader and writer, pipes.
class CSystemException : public CExceptionBase
{
public:
    CSystemException();
};

// Type 1 with errno at construction: socket creation, options, bind, listen,
// connect.
class CSocketException : public CExceptionBase
{
public:
    CSocketException();
};

// Descriptions, each in a new buffer that the caller releases with array delete.
// The internal ones ignore the code and give DEFAULT_DESCRIPTION.
void GetInternalErrorDescriptionA(int code, char** out);
void GetInternalErrorDescriptionW(int code, wchar_t** out);
// The platform's text for an errno value (thread-safe); the wide one is null
// when the text does not convert in the current locale.
void GetSystemErrorDescriptionA(int code, char** out);
void GetSystemErrorDescriptionW(int code, wchar_t** out);

#endif // MESSAGING_EXCEPTIONS_H
