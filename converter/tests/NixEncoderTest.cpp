/*
 * Tests CNixEncoder::StartChildProcess through CProbeEncoder, a subclass whose EncodeFile is a
 * stub, with FakeProgram scripts as the child. The cases check the result code and the exact
 * standard-error text for each way the child can end. They also check that a program which cannot
 * be executed fails inside the child with status 127, that arguments reach the child with no shell
 * between, that its standard input is /dev/null, and that the wait survives an ignored SIGCHLD and
 * an interrupting signal. Tests that change state shared by the whole process (working folder,
 * standard input, signal dispositions) restore it right after the call.
 */
#include "converter/NixEncoder.h"

#include "ConverterTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using converter_test::FakeProgram;
using converter_test::TemporaryFolder;

namespace {

// StartChildProcess is the shared mechanism; any concrete encoder reaches it.
class CProbeEncoder : public CNixEncoder
{
public:
    // EncodeFile is pure virtual, so a stub is needed before the class can be instantiated.
    bool EncodeFile(const CAtlStringA&, const CAtlStringA&) override { return false; }
};

// Copies the words into the CAtlArray the method takes; the program path itself becomes the
// child's argv[0].
int32_t RunChild(const std::string& program, const std::vector<std::string>& words = {})
{
    CAtlArray<CAtlStringA> arguments;
    for (const std::string& word : words)
        arguments.Add(CAtlStringA(word.c_str()));
    CProbeEncoder encoder;
    return encoder.StartChildProcess(CAtlStringA(program.c_str()), arguments);
}

struct EndCase {
    const char* name;
    const char* body;
    int32_t expected;
    const char* standardError; // exactly what the parent and child write there
};

// Exit statuses 1 and 2 map silently to their own codes. Any other status, or a signal, gives
// kChildFailed along with a waitpid line naming the cause; for SIGKILL that is signal 9 with its
// description.
const EndCase kEndCases[] = {
    {"exit status 0", "exit 0", CNixEncoder::kChildSucceeded, ""},
    {"exit status 1", "exit 1", CNixEncoder::kChildExitStatus1, ""},
    {"exit status 2", "exit 2", CNixEncoder::kChildExitStatus2, ""},
    {"exit status 3", "exit 3", CNixEncoder::kChildFailed,
     "waitpid: child exited with status 3\n"},
    {"exit status 127", "exit 127", CNixEncoder::kChildFailed,
     "waitpid: child exited with status 127\n"},
    {"killed by a signal", "kill -KILL $$", CNixEncoder::kChildFailed,
     "waitpid: child ended by signal 9 (Killed)\n"},
};

TEST(NixEncoderTest, ResultCodeFollowsHowTheChildEnded)
{
    for (const EndCase& end : kEndCases) {
        SCOPED_TRACE(end.name);
        TemporaryFolder folder;
        FakeProgram fake(folder, end.body);
        testing::internal::CaptureStderr();
        const int32_t result = RunChild(fake.Path());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), end.standardError);
        EXPECT_EQ(result, end.expected);
        // Exactly one run: StartChildProcess never starts the program twice.
        EXPECT_EQ(fake.Runs(), 1);
    }
}

TEST(NixEncoderTest, ProgramThatCannotRunFailsWithTheReasonFromTheChild)
{
    TemporaryFolder folder;
    converter_test::WriteFile(folder / "not-executable", "#!/bin/sh\nexit 0\n");
    chmod((folder / "not-executable").c_str(), 0644);
    const struct {
        const char* name;
        std::string program;
        const char* standardError;
    } cases[] = {
        {"missing program", folder / "missing",
         "execv: No such file or directory\nwaitpid: child exited with status 127\n"},
        {"no execute permission", folder / "not-executable",
         "execv: Permission denied\nwaitpid: child exited with status 127\n"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        testing::internal::CaptureStderr();
        // execv fails inside the forked child, which prints the reason and exits with 127. The
        // parent then reports that status like any other, so two lines appear in this order.
        const int32_t result = RunChild(entry.program);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), entry.standardError);
        EXPECT_EQ(result, CNixEncoder::kChildFailed);
    }
}

TEST(NixEncoderTest, ArgumentsArriveByteForByteWithNoShellBetween)
{
    TemporaryFolder folder;
    FakeProgram fake(folder, "exit 0");
    // Each word would change meaning under a shell: quotes, command substitutions, a glob, an
    // empty word, a tab and a newline, a backslash, non-ASCII bytes and a lone dash.
    const std::vector<std::string> words = {
        "two words", "\"double\"", "'single'", "$(touch injected)", "`touch injected`",
        "*", "", "back\\slash", "semi;colon && more", "tab\tand\nnewline", "caf\xc3\xa9",
        "-"};
    // Run in the folder, where a shell would leave its "injected" file.
    const std::filesystem::path savedDirectory = std::filesystem::current_path();
    // The working folder belongs to the whole process, so it is set only for the call and restored
    // straight after it.
    std::filesystem::current_path(folder.Path());
    const int32_t result = RunChild(fake.Path(), words);
    std::filesystem::current_path(savedDirectory);

    EXPECT_EQ(result, CNixEncoder::kChildSucceeded);
    std::vector<std::string> expected = {fake.Path()};
    expected.insert(expected.end(), words.begin(), words.end());
    EXPECT_EQ(fake.Arguments(1), expected);
    // A shell would have run touch in the current folder and created injected there.
    EXPECT_FALSE(converter_test::exists(folder / "injected"));
}

// A child that shares a silent pipe as standard input would block for ever on a question.
TEST(NixEncoderTest, ChildReadsDevNullWhateverTheParentsStandardInputIs)
{
    TemporaryFolder folder;
    FakeProgram fake(folder, "exit 0");
    int silentPipe[2];
    ASSERT_EQ(pipe(silentPipe), 0);
    // Standard input is swapped for the read end of a pipe that nobody writes to; the saved
    // duplicate restores it afterwards.
    const int savedInput = dup(STDIN_FILENO);
    dup2(silentPipe[0], STDIN_FILENO);

    const int32_t result = RunChild(fake.Path());

    dup2(savedInput, STDIN_FILENO);
    close(savedInput);
    close(silentPipe[0]);
    close(silentPipe[1]);
    EXPECT_EQ(result, CNixEncoder::kChildSucceeded);
    // The fake records the target of its descriptor 0, read through /proc.
    EXPECT_EQ(fake.StandardInput(1), "/dev/null\n");
}

// An inherited "ignore" for SIGCHLD lets the kernel reap the child, and the wait fails.
TEST(NixEncoderTest, IgnoredChildSignalDoesNotBreakTheWait)
{
    TemporaryFolder folder;
    FakeProgram fake(folder, "exit 2");
    struct sigaction ignore, saved;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // With SIGCHLD ignored, a child's exit status would normally be discarded. The expected
    // kChildExitStatus2 shows that status 2 still reaches the parent.
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &saved), 0);

    const int32_t result = RunChild(fake.Path());

    sigaction(SIGCHLD, &saved, nullptr);
    EXPECT_EQ(result, CNixEncoder::kChildExitStatus2);
}

// Counts handler runs; exactly one is expected.
volatile sig_atomic_t g_alarms = 0;
// A fixed buffer, so the handler needs nothing but open and close and allocates no memory.
char g_alarmMarker[256];

// Async-signal-safe: tells the child that the parent has taken the signal.
void OnAlarm(int)
{
    g_alarms = g_alarms + 1;
    const int fd = open(g_alarmMarker, O_WRONLY | O_CREAT, 0600);
    if (fd >= 0)
        close(fd);
}

// The child waits until the parent blocks in waitpid, sends it SIGALRM (whose handler
// has no SA_RESTART, so the wait returns EINTR) and ends only once the handler has run.
TEST(NixEncoderTest, WaitInterruptedBySignalIsResumed)
{
    TemporaryFolder folder;
    const std::string marker = folder / "alarm-taken";
    // The path must fit in the buffer together with its NUL.
    ASSERT_LT(marker.size(), sizeof g_alarmMarker);
    strcpy(g_alarmMarker, marker.c_str());
    // The child reads the parent's wchan for at most 3000 rounds of 10 ms, until it shows do_wait
    // or cannot be read. It then sends SIGALRM and waits just as long for the marker. Without the
    // marker it exits 3, which would turn the result into kChildFailed.
    FakeProgram fake(folder,
                     "parent=$PPID; i=0\n"
                     "while [ $i -lt 3000 ]; do\n"
                     "  case $(cat /proc/$parent/wchan 2>/dev/null) in do_wait|0|'') break;; esac\n"
                     "  i=$((i+1)); sleep 0.01\n"
                     "done\n"
                     "kill -ALRM $parent; i=0\n"
                     "until [ -e '" + marker + "' ]; do\n"
                     "  i=$((i+1)); [ $i -gt 3000 ] && exit 3; sleep 0.01\n"
                     "done\n"
                     "exit 0");
    struct sigaction alarm, saved;
    memset(&alarm, 0, sizeof alarm);
    alarm.sa_handler = OnAlarm;
    // With no SA_RESTART, waitpid returns EINTR instead of restarting. A result of kChildSucceeded
    // therefore means the code called waitpid again after the signal.
    alarm.sa_flags = 0;
    sigemptyset(&alarm.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &alarm, &saved), 0);
    g_alarms = 0;

    const int32_t result = RunChild(fake.Path());

    sigaction(SIGALRM, &saved, nullptr);
    // One alarm: the handler ran once, and the child saw its marker.
    EXPECT_EQ(g_alarms, 1);
    EXPECT_EQ(result, CNixEncoder::kChildSucceeded);
}

} // namespace
