// Black-box test of the tonvar executable: each row runs the built program as a child
// process, in a folder of prepared files, against the real /usr/bin/ffmpeg.

#include "ConverterTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using converter_test::exists;
using converter_test::readFile;
using converter_test::TemporaryFolder;
using converter_test::WriteFile;

namespace {

using Words = std::vector<std::string>;

// The result of one run: both streams in full, and the status in raw waitpid form, so a caller can
// tell an exit from a signal with WIFEXITED; -1 marks a run that never started.
struct Outcome {
    std::string standardOutput;
    std::string standardError;
    int status = -1; // as waitpid reports it
};

// If directory is set, it becomes the child's working folder. ignoreChildSignal starts tonvar with
// SIGCHLD ignored, a disposition that execv keeps.
struct Launch {
    std::string directory;
    bool ignoreChildSignal = false;
};

// Runs program with the arguments, collecting both output streams; a run that outlasts
// the deadline is killed and reported as a failure.
Outcome RunProgram(const std::string& program, const Words& arguments, const Launch& launch)
{
    Outcome outcome;
    std::vector<char*> argv;
    // argv points into program and arguments, which stay alive until execv.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int out[2], err[2];
    // O_CLOEXEC keeps all four pipe ends out of the executed program. The copies dup2 makes as
    // standard output and standard error lack that flag, so only they survive exec.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return outcome;
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // Exit 126 marks a set-up failure before tonvar ran; no row expects it.
        if (!launch.directory.empty() && chdir(launch.directory.c_str()) != 0)
            _exit(126);
        if (launch.ignoreChildSignal)
            signal(SIGCHLD, SIG_IGN);
        execv(argv[0], argv.data());
        _exit(126);
    }
    // The parent closes its write ends at once. A read then meets end of file once the child, and
    // any process it starts, have closed theirs.
    close(out[1]);
    close(err[1]);
    // The closes above run even when fork failed, so only the read ends are left to close here.
    if (child < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        close(out[0]);
        close(err[0]);
        return outcome;
    }

    // One deadline of 120 s covers the whole run, shared by every poll.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&outcome.standardOutput, &outcome.standardError};
    // Counts the streams that have not yet reached end of file; the loop ends when both have.
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ADD_FAILURE() << program << " did not end in time";
            kill(child, SIGKILL);
            break;
        }
        // Each poll waits only for the time left, so repeated wakeups cannot stretch the deadline.
        // EINTR goes round again, and any other failure stops reading.
        if (poll(streams, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are read too, so end of file is noticed and the stream retired.
            // A retired stream has fd -1, which poll ignores.
            if (streams[i].fd < 0 || !(streams[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                texts[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(streams[i].fd);
                streams[i].fd = -1;
                --open;
            }
        }
    }
    // Closes whatever a timeout or a poll failure left open.
    for (const pollfd& stream : streams) {
        if (stream.fd >= 0)
            close(stream.fd);
    }
    // Retried on EINTR. After a timeout, the SIGKILL above keeps this wait short, and the status
    // shows the signal.
    while (waitpid(child, &outcome.status, 0) < 0 && errno == EINTR) {
    }
    return outcome;
}

enum class Magic { None, Mp3, Flv, Wav };

// Checks only the leading bytes, enough to tell which container ffmpeg wrote, not whether the
// audio decodes.
bool HasMagic(const std::string& bytes, Magic magic)
{
    switch (magic) {
    case Magic::None:
        return true;
    case Magic::Mp3: // an ID3 tag or an MPEG audio frame's sync bits
        return bytes.compare(0, 3, "ID3") == 0
               || (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF
                   && (static_cast<unsigned char>(bytes[1]) & 0xE0) == 0xE0);
    case Magic::Flv:
        // The FLV signature followed by version byte 1.
        return bytes.compare(0, 4, std::string("FLV\x01", 4)) == 0;
    case Magic::Wav:
        return bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WAVE") == 0;
    }
    return false;
}

// The expected texts, byte for byte as TonvarMain's puts calls write them, each line ending in the
// newline that puts adds.
const char kUsage[] = "Tonvar: please specify arguments\n"
                      "usage: in.wav out.mp3\n"
                      "       in.wav out.mp3 -c codec\n"
                      "       -c codec\n";
const char kNotice[] = "Tonvar: Copyright (C) 2011 NORVO Technologies. All rights reserved.\n"
                       "Tonvar: Use of this program is subject to the Quillo licence agreement.\n";
const char kNoEncoder[] = "Tonvar: no encoder found\n";
const char kCannotRead[] = "Tonvar: can't read input file!\n";
const char kExists[] = "Tonvar: Output file already exists!\n";
const char kFailed[] = "Tonvar: Encoding failed\n";

struct Row {
    const char* name;
    Words arguments;
    const char* standardOutput;
    int exitCode;               // as the program returns it
    const char* output;         // checked afterwards, relative to the folder; null: none
    // Whether output must exist afterwards; when it must, magic names the kind its first bytes
    // have to show.
    bool outputExists;
    Magic magic;
    const char* mustNotExist;   // an entry the run must not create; null: none
    // Runs tonvar with SIGCHLD ignored, to check that the wait for ffmpeg still gets its status.
    bool ignoreChildSignal;
};

// The folder holds in.wav (a short tone), garbage.wav, existing.mp3, a folder adir, a
// plain file plain, and dangling.mp3, a symbolic link to the missing target.mp3.
const Row kRows[] = {
    {"NoArguments", {}, kUsage, 0, nullptr, false, Magic::None, nullptr, false},
    {"ThreeArguments", {"a", "b", "c"}, kUsage, 0, nullptr, false, Magic::None, nullptr, false},
    {"SixArguments", {"in.wav", "o.mp3", "-c", "0", "x"}, kUsage, 0, "o.mp3", false,
     Magic::None, nullptr, false},
    {"Notice", {"-v"}, kNotice, 0, nullptr, false, Magic::None, nullptr, false},
    {"CapitalV", {"-V"}, kUsage, 0, nullptr, false, Magic::None, nullptr, false},
    {"OneWord", {"in.wav"}, kUsage, 0, nullptr, false, Magic::None, nullptr, false},
    {"CodecTest0", {"-c", "0"}, "", 0, nullptr, false, Magic::None, nullptr, false},
    {"CodecTest1", {"-c", "1"}, "", 0, nullptr, false, Magic::None, nullptr, false},
    {"CodecTestSignedWithBlanks", {"-c", "  +1"}, "", 0, nullptr, false, Magic::None, nullptr,
     false},
    {"CodecTestTrailingText", {"-c", "1abc"}, "", 0, nullptr, false, Magic::None, nullptr, false},
    {"CodecTestNoDigits", {"-c", "abc"}, "", 0, nullptr, false, Magic::None, nullptr, false},
    // The words match whole: an option glued to its value is no option.
    {"GluedCodecWord", {"-cX"}, kUsage, 0, nullptr, false, Magic::None, nullptr, false},
    {"GluedCodecZero", {"-c0"}, kUsage, 0, nullptr, false, Magic::None, nullptr, false},
    {"NoticeWithTail", {"-vX"}, kUsage, 0, nullptr, false, Magic::None, nullptr, false},
    {"GluedCodecIsAnInput", {"-c0", "1"}, kCannotRead, 1001, "1", false, Magic::None, nullptr,
     false},
    {"FiveArgumentsGluedCodec", {"in.wav", "o.mp3", "-c0", "1"}, kNoEncoder, 1004, "o.mp3",
     false, Magic::None, nullptr, false},
    {"CodecTest2", {"-c", "2"}, kNoEncoder, 1004, nullptr, false, Magic::None, nullptr, false},
    // Out of range is unknown, not cut to the low 32 bits (which give 0 or 1).
    {"CodecTest2To32", {"-c", "4294967296"}, kNoEncoder, 1004, nullptr, false, Magic::None,
     nullptr, false},
    {"CodecTest2To32Plus1", {"-c", "4294967297"}, kNoEncoder, 1004, nullptr, false, Magic::None,
     nullptr, false},
    {"CodecTestMinus2To32", {"-c", "-4294967296"}, kNoEncoder, 1004, nullptr, false,
     Magic::None, nullptr, false},
    {"CodecTestOverflow", {"-c", "99999999999999999999999"}, kNoEncoder, 1004, nullptr, false,
     Magic::None, nullptr, false},
    {"FiveArgumentsCodec2To32", {"in.wav", "o.mp3", "-c", "4294967296"}, kNoEncoder, 1004,
     "o.mp3", false, Magic::None, nullptr, false},
    {"CodecTestMinus1", {"-c", "-1"}, kNoEncoder, 1004, nullptr, false, Magic::None, nullptr,
     false},
    {"CodecTestCapitalC", {"-C", "0"}, kCannotRead, 1001, "0", false, Magic::None, nullptr, false},
    {"FourthNotDashC", {"missing.wav", "existing.mp3", "-x", "0"}, kNoEncoder, 1004, nullptr,
     false, Magic::None, nullptr, false},
    {"FiveArgumentsCodec2", {"in.wav", "o.mp3", "-c", "2"}, kNoEncoder, 1004, "o.mp3", false,
     Magic::None, nullptr, false},
    {"MissingInput", {"missing.wav", "o.mp3"}, kCannotRead, 1001, "o.mp3", false, Magic::None,
     nullptr, false},
    {"InputThroughPlainFile", {"plain/in.wav", "o.mp3"}, kCannotRead, 1001, "o.mp3", false,
     Magic::None, nullptr, false},
    {"MissingInputBeforeExistingOutput", {"missing.wav", "existing.mp3"}, kCannotRead, 1001,
     nullptr, false, Magic::None, nullptr, false},
    {"OutputIsFile", {"in.wav", "existing.mp3"}, kExists, 1002, nullptr, false, Magic::None,
     nullptr, false},
    {"OutputIsFolder", {"in.wav", "adir"}, kExists, 1002, nullptr, false, Magic::None, nullptr,
     false},
    {"OutputIsDanglingLink", {"in.wav", "dangling.mp3"}, kExists, 1002, nullptr, false,
     Magic::None, "target.mp3", false},
    {"Mp3", {"in.wav", "o.mp3"}, "", 0, "o.mp3", true, Magic::Mp3, nullptr, false},
    {"Mp3InCapitals", {"in.wav", "o.MP3"}, "", 0, "o.MP3", true, Magic::Mp3, nullptr, false},
    {"Mp3WithCodec1", {"in.wav", "o.mp3", "-c", "1"}, "", 0, "o.mp3", true, Magic::Mp3, nullptr,
     false},
    {"Flv", {"in.wav", "o.flv"}, "", 0, "o.flv", true, Magic::Flv, nullptr, false},
    {"OtherExtension", {"in.wav", "o.wav"}, "", 0, "o.wav", true, Magic::Wav, nullptr, false},
    {"NonAsciiName", {"in.wav", "caf\xc3\xa9.mp3"}, "", 0, "caf\xc3\xa9.mp3", true, Magic::Mp3,
     nullptr, false},
    {"OutputLikeAnOption", {"in.wav", "-y.mp3"}, "", 0, "-y.mp3", true, Magic::Mp3, nullptr,
     false},
    {"OutputLikeAProtocol", {"in.wav", "a:b.flv"}, "", 0, "a:b.flv", true, Magic::Flv, nullptr,
     false},
    {"InputNotAudio", {"garbage.wav", "o.mp3"}, kFailed, 1005, "o.mp3", false, Magic::None,
     nullptr, false},
    {"OutputFolderMissing", {"in.wav", "nodir/o.mp3"}, kFailed, 1005, "nodir", false,
     Magic::None, nullptr, false},
    {"ChildSignalIgnored", {"in.wav", "o.mp3"}, "", 0, "o.mp3", true, Magic::Mp3, nullptr, true},
};

// Names the row in test messages instead of dumping its bytes.
void PrintTo(const Row& row, std::ostream* stream)
{
    *stream << row.name;
}

class TonvarTest : public testing::TestWithParam<Row>
{
protected:
    // Every row starts from the same freshly made folder, so no row can affect another.
    void SetUp() override
    {
        // Half a second at 8000 Hz: 4000 samples, 8000 bytes of audio, enough for ffmpeg and still
        // quick.
        converter_test::WriteSineWav(m_folder / "in.wav", 0.5);
        WriteFile(m_folder / "garbage.wav", "this is not audio at all");
        WriteFile(m_folder / "existing.mp3", "old");
        WriteFile(m_folder / "plain", "a plain file");
        ASSERT_EQ(mkdir((m_folder / "adir").c_str(), 0755), 0);
        // The target is relative, so it resolves inside the folder. target.mp3 is never made, so
        // the link dangles, and a write through it would create target.mp3.
        ASSERT_EQ(symlink("target.mp3", (m_folder / "dangling.mp3").c_str()), 0);
    }

    TemporaryFolder m_folder;
};

TEST_P(TonvarTest, RowGivesItsOutputExitCodeAndFile)
{
    const Row& row = GetParam();
    Launch launch;
    launch.directory = m_folder.Path();
    launch.ignoreChildSignal = row.ignoreChildSignal;
    // Runs in the folder so that the rows' relative names resolve there. SixArguments, for
    // example, passes five words, making argc 6, which prints the usage and returns 0.
    const Outcome outcome = RunProgram(TONVAR_PATH, row.arguments, launch);

    // Standard error is attached to any failure, since both ffmpeg and the waitpid messages write
    // there.
    EXPECT_EQ(outcome.standardOutput, row.standardOutput) << outcome.standardError;
    // ASSERT, because a run ended by a signal has no exit code to compare.
    ASSERT_TRUE(WIFEXITED(outcome.status)) << "status " << outcome.status;
    // A parent sees only the low 8 bits of an exit code: 1001 arrives as 233.
    EXPECT_EQ(WEXITSTATUS(outcome.status), row.exitCode & 0xFF) << outcome.standardError;
    // For a failing row, output names an entry that must not appear. For GluedCodecIsAnInput, -c0
    // is taken as the input and 1 as the output, so 1 must be absent. For OutputFolderMissing,
    // nodir must not be created.
    if (row.output) {
        const std::string output = m_folder / row.output;
        EXPECT_EQ(exists(output), row.outputExists) << outcome.standardError;
        if (row.outputExists) {
            EXPECT_TRUE(HasMagic(readFile(output), row.magic)) << "wrong kind of file";
        }
    }
    if (row.mustNotExist) {
        EXPECT_FALSE(exists(m_folder / row.mustNotExist));
    }
    // No row may alter existing.mp3, including MissingInputBeforeExistingOutput and
    // FourthNotDashC, which name it as the output.
    EXPECT_EQ(readFile(m_folder / "existing.mp3"), "old");
}

// The lambda gives each instance its row's name, so every row name must be a valid test
// identifier.
INSTANTIATE_TEST_SUITE_P(Rows, TonvarTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

// Root reads every file, so the unreadable input is tried as uid 65534. The program is
// copied into the folder, which that user can enter whatever the build tree's modes.
TEST(TonvarUnreadableInputTest, AnInputThatExistsButCannotBeReadGives1001)
{
    // Without root the test cannot plant a file that another uid fails to read.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a file that uid 65534 cannot read";
    TemporaryFolder folder;
    // 0755 lets uid 65534 enter the folder to reach in.wav, existing.mp3 and the copied program.
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    const std::string program = folder / "tonvar";
    std::error_code error;
    ASSERT_TRUE(std::filesystem::copy_file(TONVAR_PATH, program, error)) << error.message();
    converter_test::WriteSineWav(folder / "in.wav", 0.1);
    WriteFile(folder / "existing.mp3", "old");

    const struct {
        const char* name;
        mode_t mode;
        const char* standardOutput;
        int exitCode;
    } cases[] = {
        {"root's own 0600 file", 0600, kCannotRead, 1001},
        // The same file readable: the run gets past the input to the existing output.
        {"readable by others", 0644, kExists, 1002},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // The file belongs to root, so 0600 shuts other uids out, while 0644 lets them read it;
        // only the mode changes between cases.
        ASSERT_EQ(chmod((folder / "in.wav").c_str(), entry.mode), 0);
        int out[2];
        // The read end stays out of tonvar; only the dup2 copy survives exec, as standard output.
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        const int status = norvotest::runInChild(
            [&] {
                dup2(out[1], STDOUT_FILENO);
                const std::string in = folder / "in.wav";
                const std::string existing = folder / "existing.mp3";
                char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(in.c_str()),
                                const_cast<char*>(existing.c_str()), nullptr};
                execv(argv[0], argv);
                // Reached only if execv fails; 126 then fails the status comparison.
                return 126;
            },
            60, true);
        // The write end must be closed here, or the reads below would never meet end of file.
        close(out[1]);
        // The child has ended: its few lines wait in the pipe.
        std::string printed;
        char buffer[4096];
        for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
            printed.append(buffer, static_cast<size_t>(got));
        close(out[0]);
        // 1001 & 0xFF is 233, and 1002 & 0xFF is 234.
        EXPECT_EQ(status, entry.exitCode & 0xFF);
        EXPECT_EQ(printed, entry.standardOutput);
    }
    // The readable case stops at the existing output, so existing.mp3 keeps its content.
    EXPECT_EQ(readFile(folder / "existing.mp3"), "old");
}

// The program carries the suite's library search path and links no GUI part of Qt.
TEST(TonvarBinaryTest, SearchPathAndLinkedLibraries)
{
    // readelf -d prints the dynamic section, including the search-path entry and the NEEDED
    // libraries.
    const Outcome outcome = RunProgram("/usr/bin/readelf", {"-d", TONVAR_PATH}, Launch());
    ASSERT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0)
        << outcome.standardError;
    // Matched literally, with ${ORIGIN} unexpanded, as readelf prints it.
    EXPECT_NE(outcome.standardOutput.find("path: [${ORIGIN}/../../../../common/lib]"),
              std::string::npos)
        << outcome.standardOutput;
    // A library name found anywhere in the listing fails its case.
    for (const char* library : {"libQt5Gui", "libQt5Widgets", "libQt5Network"}) {
        SCOPED_TRACE(library);
        EXPECT_EQ(outcome.standardOutput.find(library), std::string::npos);
    }
}

} // namespace
