/*
 * Checks that LogError formats its text and hands it to the logger installed with SetErrorLogger.
 * The tests cover a cut at 4095 characters, arguments that are copied and never reread as a
 * format, the shared pErrorLoggerBuffer_G left alone when no logger is set, and whole texts under
 * concurrent calls. They also check that StartDebugTracer and EndDebugTracer count starts against
 * ends.
 */
#include "messaging/ErrorLogger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The mutex is needed because ConcurrentTextsArriveWhole calls LogError from eight threads at
// once.
class CCapturingLogger : public CErrorLoggerIntf
{
public:
    void ReportError(const char* text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        texts.push_back(text);
    }
    std::vector<std::string> texts;

private:
    std::mutex m_mutex;
};

class ErrorLoggerTest : public testing::Test
{
protected:
    void SetUp() override { SetErrorLogger(&logger); }
    // Clears the logger so that no later LogError reaches a fixture member that has been
    // destroyed.
    void TearDown() override { SetErrorLogger(nullptr); }

    CCapturingLogger logger;
};

TEST_F(ErrorLoggerTest, FormatsIntoTheLogger)
{
    LogError("CSocketIOThread::Run(): Event number out of range (event %d).  Stopping thread.\n",
             64);
    ASSERT_EQ(logger.texts.size(), 1u);
    EXPECT_EQ(logger.texts[0],
              "CSocketIOThread::Run(): Event number out of range (event 64).  Stopping thread.\n");
}

TEST_F(ErrorLoggerTest, LongTextsAreCutTo4095Characters)
{
    const std::string text(5000, 'x');
    LogError("%s", text.c_str());
    ASSERT_EQ(logger.texts.size(), 1u);
    // Of 5000 'x' characters, only the first 4095 reach the logger.
    EXPECT_EQ(logger.texts[0], text.substr(0, 4095));
}

TEST_F(ErrorLoggerTest, OutsideTextIsNotInterpreted)
{
    // The %n%s%d arrives through %s as data, so it is copied literally and never parsed as a
    // format.
    LogError("peer said: %s", "%n%s%d");
    ASSERT_EQ(logger.texts.size(), 1u);
    EXPECT_EQ(logger.texts[0], "peer said: %n%s%d");
}

TEST_F(ErrorLoggerTest, NothingIsFormattedWithoutALogger)
{
    SetErrorLogger(nullptr);
    // Marks the shared buffer, so that any formatting done without a logger would show as a
    // changed string.
    std::strcpy(pErrorLoggerBuffer_G, "untouched");
    LogError("%s", "formatted");
    EXPECT_STREQ(pErrorLoggerBuffer_G, "untouched");
    EXPECT_TRUE(logger.texts.empty());
}

TEST_F(ErrorLoggerTest, ConcurrentTextsArriveWhole)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i)
                LogError("thread %d message %d end", t, i);
        });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_EQ(logger.texts.size(), 8u * 500u);
    for (const std::string& text : logger.texts) {
        int t = -1, i = -1;
        char tail[8] = {};
        // All three fields must match and the tail must be "end". A text that interleaved output
        // from two threads, or was cut short, would fail one of these checks.
        ASSERT_EQ(std::sscanf(text.c_str(), "thread %d message %d %7s", &t, &i, tail), 3) << text;
        EXPECT_STREQ(tail, "end");
    }
}

TEST(DebugTracerTest, StartsAndEndsAreCounted)
{
    // Precondition: no other test has left the tracer started.
    ASSERT_EQ(pTraceBuffer_G, nullptr);
    StartDebugTracer();
    StartDebugTracer();
    EXPECT_NE(pTraceBuffer_G, nullptr);
    EXPECT_NE(pDebugTracerCS_G, nullptr);
    EndDebugTracer();
    EXPECT_NE(pTraceBuffer_G, nullptr) << "one start is still open";
    EndDebugTracer();
    EXPECT_EQ(pTraceBuffer_G, nullptr);
    EXPECT_EQ(pDebugTracerCS_G, nullptr);
    // An EndDebugTracer with no open start keeps the count at 0, and DebugTrace after the final
    // end must do nothing harmful.
    EndDebugTracer();
    EXPECT_EQ(iDebugTracerRefCnt_G, 0);
    DebugTrace("%d", 1);
}

} // namespace
