/*
 * Checks the exception classes built on CExceptionBase. CSystemException and CSocketException take
 * errno as it stands when they are constructed and report a system type. CSocketLibException takes
 * its code explicitly and reports the internal type. The tests also check the logged debug trace,
 * catching by the base class, copies that own a separate description buffer, wide descriptions,
 * and the free functions that return description buffers allocated with new[].
 */
#include "messaging/Exceptions.h"

#include "messaging/ErrorLogger.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

class CCapturingLogger : public CErrorLoggerIntf
{
public:
    void ReportError(const char* text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

class ExceptionsTest : public testing::Test
{
protected:
    void SetUp() override { SetErrorLogger(&logger); }
    void TearDown() override { SetErrorLogger(nullptr); }

    CCapturingLogger logger;
};

TEST_F(ExceptionsTest, TypesAndCodes)
{
    // errno must be set before each constructor runs, because that is when the code is captured.
    errno = EPIPE;
    CSystemException system;
    errno = ECONNREFUSED;
    CSocketException socket;
    CSocketLibException library(0);

    struct Case
    {
        const char* name;
        // Held by reference, so every case checks the original object rather than a sliced copy.
        const CExceptionBase& exception;
        EXCEPTION_TYPE type;
        int code;
    } cases[] = {
        {"CSystemException", system, EXCEPTION_TYPE_SYSTEM, EPIPE},
        {"CSocketException", socket, EXCEPTION_TYPE_SYSTEM, ECONNREFUSED},
        {"CSocketLibException", library, EXCEPTION_TYPE_INTERNAL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.exception.GetExceptionType(), c.type);
        EXPECT_EQ(c.exception.GetErrorCode(), c.code);
    }
}

TEST_F(ExceptionsTest, PrintDebugTraceLogsCodeAndDescription)
{
    errno = ECONNREFUSED;
    CSocketException refused;
    refused.PrintDebugTrace();
    CSocketLibException closed(CExceptionBase::DEFAULT_ERROR_CODE);
    closed.PrintDebugTrace();
    // Type 7 matches no known exception type, so the trace prints "<null>" as the description.
    CExceptionBase unknownType(static_cast<EXCEPTION_TYPE>(7), 5);
    unknownType.PrintDebugTrace();

    ASSERT_EQ(logger.texts.size(), 3u);
    // 111 is the value of ECONNREFUSED on Linux.
    EXPECT_EQ(logger.texts[0],
              "Exception (Error code = 111) : " + std::string(std::strerror(ECONNREFUSED)) + "\n");
    // DEFAULT_ERROR_CODE prints as code 0, and the internal description of that code is "Unknown
    // error".
    EXPECT_EQ(logger.texts[1], "Exception (Error code = 0) : Unknown error\n");
    EXPECT_EQ(logger.texts[2], "Exception (Error code = 5) : <null>\n");
}

TEST_F(ExceptionsTest, CaughtAsTheBase)
{
    try {
        errno = EADDRINUSE;
        // Thrown by value and caught by reference to the base, so the code and description must
        // come through the virtual interface.
        throw CSocketException();
    } catch (CExceptionBase& exception) {
        EXPECT_EQ(exception.GetErrorCode(), EADDRINUSE);
        EXPECT_STREQ(exception.GetErrorDescriptionA(), std::strerror(EADDRINUSE));
    }
}

TEST_F(ExceptionsTest, CopiesHaveTheirOwnDescription)
{
    errno = ENOENT;
    CSystemException original;
    const char* originalText = original.GetErrorDescriptionA();
    ASSERT_NE(originalText, nullptr);
    const std::string expected = originalText;

    CSystemException copy(original);
    EXPECT_EQ(copy.GetErrorCode(), ENOENT);
    const char* copyText = copy.GetErrorDescriptionA();
    // The copy owns a separate buffer with the same text. Clearing it must leave the original's
    // description intact.
    EXPECT_NE(copyText, originalText);
    EXPECT_EQ(expected, copyText);
    copy.ClearDescriptionBuffer();
    EXPECT_EQ(expected, original.GetErrorDescriptionA());

    // Copy construction followed by assignment must both keep the code.
    CSystemException assigned = original;
    assigned = copy;
    EXPECT_EQ(assigned.GetErrorCode(), ENOENT);
}

TEST_F(ExceptionsTest, WideDescriptions)
{
    CSocketLibException library(0);
    EXPECT_STREQ(library.GetErrorDescriptionW(), L"Unknown error");

    errno = ECONNREFUSED;
    CSocketException socket;
    wchar_t expected[128];
    // The expected wide text is the narrow strerror text converted with mbstowcs in the current
    // locale.
    std::mbstowcs(expected, std::strerror(ECONNREFUSED), 128);
    EXPECT_STREQ(socket.GetErrorDescriptionW(), expected);
    // Asking for the narrow form replaces the wide one.
    EXPECT_STREQ(socket.GetErrorDescriptionA(), std::strerror(ECONNREFUSED));
}

TEST(ErrorDescriptionTest, BuffersAreNewAndTerminated)
{
    char* narrow = nullptr;
    // The function fills the out-pointer with a buffer from new[]. The caller owns it and frees it
    // with delete[]. Code 42 is treated as an unknown internal code.
    GetInternalErrorDescriptionA(42, &narrow);
    EXPECT_STREQ(narrow, "Unknown error");
    delete[] narrow;

    wchar_t* wide = nullptr;
    GetInternalErrorDescriptionW(42, &wide);
    EXPECT_STREQ(wide, L"Unknown error");
    delete[] wide;

    GetSystemErrorDescriptionA(EINTR, &narrow);
    EXPECT_STREQ(narrow, std::strerror(EINTR));
    delete[] narrow;
}

} // namespace
