#pragma once

#include "converter/NixEncoder.h"

// The encoder over ffmpeg: chooses ffmpeg's arguments by the output name's extension
// (".mp3", ".flv", anything else left to ffmpeg) and runs it.
class CFfmpegEncoder : public CNixEncoder
{
public:
    CFfmpegEncoder() = default;
    ~CFfmpegEncoder() override;

    // Never replaces an existing output: the caller makes sure none is there, and a
    // partial output of a failed first MP3 attempt is removed before the retry.
    bool EncodeFile(const CAtlStringA& input, const CAtlStringA& output) override;

    // Records ffmpeg's path in m_csEncoderExeFileSpec and answers whether anything of
    // that name exists; whether it can be run shows only when it runs.
    static bool IsInstalled();

    // Test seam: the path IsInstalled records, "/usr/bin/ffmpeg" unless a test points
    // it at a fake program. A null path brings the real one back.
    static void SetProgramPathForTesting(const char* path);
};
