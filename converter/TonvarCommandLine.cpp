#include "converter/TonvarCommandLine.h"

#include "converter/FfmpegEncoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

enum ExitCode {
    kSucceeded = 0,
    kCannotReadInput = 1001,
    kOutputExists = 1002,
    kNoEncoder = 1004,
    kEncodingFailed = 1005,
};

int PrintUsage()
{
    puts("Tonvar: please specify arguments");
    puts("usage: in.wav out.mp3");
    puts("       in.wav out.mp3 -c codec");
    puts("       -c codec");
    return kSucceeded;
}

int PrintNotice()
{
    puts("Tonvar: Copyright (C) 2011 NORVO Technologies. All rights reserved.");
    puts("Tonvar: Use of this program is subject to the Quillo licence agreement.");
    return kSucceeded;
}

int Fail(int exitCode, const char* message)
{
    puts(message);
    return exitCode;
}

// Blanks and a sign may lead; reading stops at the first other character, and text
// without digits gives 0.
long ReadCodec(const char* text)
{
    return strtol(text, nullptr, 10);
}

// Any directory entry counts, a dangling symbolic link included: following the link
// would let ffmpeg write wherever it points.
bool OutputExists(const char* path)
{
    struct stat status;
    return lstat(path, &status) == 0;
}

} // namespace

CNixEncoder* FindEncoder(long codec)
{
    // Only 0 and 1 pass: a negative codec is a large unsigned one, and a number beyond
    // 32 bits is out of range rather than cut to its low bits (4294967296 is not 0).
    if (codec < 0 || codec > 1)
        return nullptr;
    if (!CFfmpegEncoder::IsInstalled())
        return nullptr;
    return new CFfmpegEncoder;
}

int TonvarMain(int argc, char** argv)
{
    long codec = 0;
    bool testOnly = false;
    const char* input = nullptr;
    const char* output = nullptr;

    switch (argc) {
    case 2:
        return strcmp(argv[1], "-v") == 0 ? PrintNotice() : PrintUsage();
    case 3:
        if (strcmp(argv[1], "-c") == 0) {
            codec = ReadCodec(argv[2]);
            testOnly = true;
        } else {
            input = argv[1];
            output = argv[2];
        }
        break;
    case 5:
        if (strcmp(argv[3], "-c") != 0)
            return Fail(kNoEncoder, "Tonvar: no encoder found");
        codec = ReadCodec(argv[4]);
        input = argv[1];
        output = argv[2];
        break;
    default:
        return PrintUsage();
    }

    const std::unique_ptr<CNixEncoder> encoder(FindEncoder(codec));
    if (!encoder)
        return Fail(kNoEncoder, "Tonvar: no encoder found");
    if (testOnly)
        return kSucceeded;
    if (access(input, R_OK) != 0)
        return Fail(kCannotReadInput, "Tonvar: can't read input file!");
    if (OutputExists(output))
        return Fail(kOutputExists, "Tonvar: Output file already exists!");
    if (!encoder->EncodeFile(CAtlStringA(input), CAtlStringA(output)))
        return Fail(kEncodingFailed, "Tonvar: Encoding failed");
    return kSucceeded;
}
