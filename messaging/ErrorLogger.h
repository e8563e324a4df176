#ifndef MESSAGING_ERRORLOGGER_H
#define MESSAGING_ERRORLOGGER_H

// The messaging library's diagnostics: LogError hands formatted text to an
// installable logger, and does nothing (not even format) while none is
// installed. The debug tracer has start and end calls and traces nothing.
//
// LogError's format is always a constant: text from outside the library
// goes in as a "%s" argument, never as the format.

#include "messaging/CriticalSection.h"

#if defined(__GNUC__)
#define NORVO_PRINTF_FORMAT(formatIndex, firstArgument)                                       \
    __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define NORVO_PRINTF_FORMAT(formatIndex, firstArgument)
#endif

class CErrorLoggerIntf
{
public:
    virtual ~CErrorLoggerIntf();
    // Receives a formatted, terminated text of at most 4095 characters.
    // Called with the logger's lock held: it must not wait for a LogError
    // made on another thread.
    virtual void ReportError(const char* text) = 0;
};

// Installs the logger (not owned); null removes it.
void SetErrorLogger(CErrorLoggerIntf* logger);
// Formats into one 4096-byte buffer (longer texts are cut to 4095
// characters) and passes it to the logger, all under the logger's lock.
void LogError(const char* format, ...) NORVO_PRINTF_FORMAT(1, 2);

// Called first in the connection manager's constructor and last in its
// destructor.
void StartDebugTracer();
void EndDebugTracer();
void DebugTrace(const char* format, ...) NORVO_PRINTF_FORMAT(1, 2);

// Process-wide state.
constexpr int ERROR_LOGGER_BUFFER_SIZE = 4096;
extern CErrorLoggerIntf* pErrorLogger_G;      // guarded by ErrorLoggerCS_G
extern CSCriticalSection& ErrorLoggerCS_G;    // constant-initialised, never destroyed
extern char pErrorLoggerBuffer_G[ERROR_LOGGER_BUFFER_SIZE];
extern char* pTraceBuffer_G;                  // 4096 bytes while the tracer runs
extern CSCriticalSection* pDebugTracerCS_G;
extern int iDebugTracerRefCnt_G;

#endif // MESSAGING_ERRORLOGGER_H
