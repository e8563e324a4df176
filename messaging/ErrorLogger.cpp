/*
 * Holds the process-wide error logger and debug tracer state. LogError formats into one shared
 * buffer and reports it, both under the logger's lock, so concurrent calls cannot overwrite each
 * other's text. The tracer's start and end calls keep a count, allocating its buffer and lock on
 * the first start and freeing them on the last end.
 */
#include "messaging/ErrorLogger.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Threads that log may still run while static destruction goes on.
NORVO_CONSTINIT CProcessWideCriticalSection errorLoggerLock_G;

} // namespace

NORVO_CONSTINIT CErrorLoggerIntf* pErrorLogger_G = nullptr;
NORVO_CONSTINIT CSCriticalSection& ErrorLoggerCS_G = errorLoggerLock_G.Get();
NORVO_CONSTINIT char pErrorLoggerBuffer_G[ERROR_LOGGER_BUFFER_SIZE] = {};
NORVO_CONSTINIT char* pTraceBuffer_G = nullptr;
NORVO_CONSTINIT CSCriticalSection* pDebugTracerCS_G = nullptr;
NORVO_CONSTINIT int iDebugTracerRefCnt_G = 0;

namespace {

// Serialises the tracer's start and end with each other.
NORVO_CONSTINIT CProcessWideCriticalSection debugTracerStartupLock_G;
NORVO_CONSTINIT CSCriticalSection& debugTracerStartupCS_G = debugTracerStartupLock_G.Get();

} // namespace

CErrorLoggerIntf::~CErrorLoggerIntf() = default;

void SetErrorLogger(CErrorLoggerIntf* logger)
{
    ErrorLoggerCS_G.Lock();
    pErrorLogger_G = logger;
    ErrorLoggerCS_G.Unlock();
}

void LogError(const char* format, ...)
{
    ErrorLoggerCS_G.Lock();
    if (pErrorLogger_G && format) {
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(pErrorLoggerBuffer_G, sizeof pErrorLoggerBuffer_G, format, arguments);
        va_end(arguments);
        pErrorLogger_G->ReportError(pErrorLoggerBuffer_G);
    }
    ErrorLoggerCS_G.Unlock();
}

void StartDebugTracer()
{
    CCriticalSectionProtectScope guard(&debugTracerStartupCS_G);
    // Allocated only while both are null, so repeated starts share one buffer and one lock.
    if (!pTraceBuffer_G && !pDebugTracerCS_G) {
        pTraceBuffer_G = new char[ERROR_LOGGER_BUFFER_SIZE];
        pDebugTracerCS_G = new CSCriticalSection;
    }
    ++iDebugTracerRefCnt_G;
}

void EndDebugTracer()
{
    CCriticalSectionProtectScope guard(&debugTracerStartupCS_G);
    // An end with no matching start leaves the count at 0 rather than negative, and still frees
    // whatever is allocated.
    if (--iDebugTracerRefCnt_G < 0)
        iDebugTracerRefCnt_G = 0;
    if (iDebugTracerRefCnt_G == 0) {
        delete pDebugTracerCS_G;
        pDebugTracerCS_G = nullptr;
        delete[] pTraceBuffer_G;
        pTraceBuffer_G = nullptr;
    }
}

// Accepts and ignores its arguments.
void DebugTrace(const char*, ...)
{
}
