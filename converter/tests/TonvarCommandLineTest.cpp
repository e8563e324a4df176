/*
 * Tests TonvarMain and FindEncoder in-process. The fixture writes a stub in.wav and points the
 * ffmpeg program path at a FakeProgram that exits 0. Run prepends argv[0], captures standard
 * output into m_printed and returns the exit code unchanged, so 1004 is compared whole rather than
 * cut to 8 bits. The cases check which codec numbers find an encoder, that a missing encoder
 * outranks any file problem, that codec 1 converts like the default, that any existing output
 * entry stops the run before ffmpeg starts, and that a failing child gives 1005.
 */
#include "converter/TonvarCommandLine.h"

#include "converter/FfmpegEncoder.h"

#include "ConverterTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using converter_test::exists;
using converter_test::FakeProgram;
using converter_test::TemporaryFolder;
using converter_test::WriteFile;

namespace {

using Words = std::vector<std::string>;

// Runs TonvarMain in this process, with ffmpeg replaced through the program-path seam.
// The program's own black-box test runs the real executable with the real ffmpeg.
class TonvarCommandLineTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Four bytes are enough: TonvarMain only tests whether the file is readable, and the fake
        // never reads it.
        WriteFile(m_folder / "in.wav", "RIFF");
        m_fake = std::make_unique<FakeProgram>(m_folder, "exit 0");
        CFfmpegEncoder::SetProgramPathForTesting(m_fake->Path().c_str());
    }
    void TearDown() override { CFfmpegEncoder::SetProgramPathForTesting(nullptr); }

    void WithoutFfmpeg()
    {
        // Nothing exists at this path, so IsInstalled fails.
        CFfmpegEncoder::SetProgramPathForTesting((m_folder / "no-ffmpeg").c_str());
    }

    // argv[0] is added; returns the exit code and leaves standard output in m_printed.
    int Run(Words arguments)
    {
        arguments.insert(arguments.begin(), "tonvar");
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        const int code = TonvarMain(static_cast<int>(arguments.size()), argv.data());
        m_printed = testing::internal::GetCapturedStdout();
        return code;
    }

    std::string In() const { return m_folder / "in.wav"; }
    std::string Out() const { return m_folder / "out.mp3"; }

    TemporaryFolder m_folder;
    std::unique_ptr<FakeProgram> m_fake;
    std::string m_printed;
};

TEST_F(TonvarCommandLineTest, FindEncoderKnowsCodecsZeroAndOneOnly)
{
    // Only 0 and 1 succeed. Values whose low 32 bits are 0 or 1, such as 0x100000000 and
    // 0x100000001, must still fail.
    const struct {
        long codec;
        bool found;
    } cases[] = {{0, true},
                 {1, true},
                 {2, false},
                 {-1, false},
                 {0x7fffffffL, false},
                 // Beyond 32 bits: the low bits must not decide.
                 {0x100000000L, false},
                 {0x100000001L, false},
                 {-0x100000000L, false},
                 {-0xffffffffL, false}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.codec);
        const std::unique_ptr<CNixEncoder> encoder(FindEncoder(entry.codec));
        EXPECT_EQ(encoder != nullptr, entry.found);
        if (encoder) {
            EXPECT_NE(dynamic_cast<CFfmpegEncoder*>(encoder.get()), nullptr);
        }
    }
    WithoutFfmpeg();
    // With the path pointing nowhere, even codec 0 finds nothing.
    EXPECT_EQ(FindEncoder(0), nullptr);
}

struct AbsentCase {
    const char* name;
    Words arguments;
};

// A missing encoder is reported before anything about the files.
TEST_F(TonvarCommandLineTest, MissingFfmpegGivesNoEncoderFirst)
{
    WithoutFfmpeg();
    // FindEncoder runs before the file checks, so 1004 wins even when the input is missing or the
    // output already exists.
    const AbsentCase cases[] = {
        {"codec test 0", {"-c", "0"}},
        {"codec test 1", {"-c", "1"}},
        {"missing input", {m_folder / "missing.wav", Out()}},
        {"existing output", {In(), In()}},
        {"five arguments", {In(), Out(), "-c", "0"}},
    };
    for (const AbsentCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(Run(entry.arguments), 1004);
        EXPECT_EQ(m_printed, "Tonvar: no encoder found\n");
    }
    // No case may create the output.
    EXPECT_FALSE(exists(Out()));
}

TEST_F(TonvarCommandLineTest, CodecOneConvertsExactlyAsTheDefault)
{
    ASSERT_EQ(Run({In(), Out(), "-c", "1"}), 0);
    EXPECT_EQ(m_printed, "");
    ASSERT_EQ(Run({In(), m_folder / "second.mp3"}), 0);
    ASSERT_EQ(m_fake->Runs(), 2);
    Words first = m_fake->Arguments(1);
    Words second = m_fake->Arguments(2);
    // Eight words: argv[0] plus the seven words of the MP3 list.
    ASSERT_EQ(first.size(), 8u);
    ASSERT_EQ(second.size(), 8u);
    // The output names differ, so the last word is blanked on both before the lists are compared.
    first.back() = second.back() = "";
    EXPECT_EQ(first, second);
}

// The output is tested before ffmpeg starts, so ffmpeg never sees an existing output.
TEST_F(TonvarCommandLineTest, ExistingOutputOfAnyKindStopsBeforeFfmpegRuns)
{
    // One link to a missing target and one to a real file; the existence test must not follow
    // either of them.
    ASSERT_EQ(symlink((m_folder / "nowhere").c_str(), (m_folder / "dangling.mp3").c_str()), 0);
    ASSERT_EQ(symlink(In().c_str(), (m_folder / "link.mp3").c_str()), 0);
    const struct {
        const char* name;
        std::string output;
    } cases[] = {
        {"regular file", In()},
        {"folder", m_folder.Path()},
        {"dangling link", m_folder / "dangling.mp3"},
        {"link to a file", m_folder / "link.mp3"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(Run({In(), entry.output}), 1002);
        EXPECT_EQ(m_printed, "Tonvar: Output file already exists!\n");
    }
    // No case starts ffmpeg, and following the dangling link would have created nowhere.
    EXPECT_EQ(m_fake->Runs(), 0);
    EXPECT_FALSE(exists(m_folder / "nowhere"));
}

TEST_F(TonvarCommandLineTest, FailedEncoderGivesEncodingFailed)
{
    m_fake = std::make_unique<FakeProgram>(m_folder, "exit 3");
    CFfmpegEncoder::SetProgramPathForTesting(m_fake->Path().c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run({In(), m_folder / "out.wav"}), 1005);
    // The waitpid line goes to standard error; standard output gets only TonvarMain's one line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "waitpid: child exited with status 3\n");
    EXPECT_EQ(m_printed, "Tonvar: Encoding failed\n");
}

} // namespace
