#pragma once

#include "portability/CAtlArray.h"
#include "portability/CAtlStringA.h"

#include <cstdint>

// The abstract encoder: runs an external encoder program as a child process and
// reads the way it ended as a result code. Encoders hold no state; a subclass only
// chooses the program's arguments in EncodeFile.
class CNixEncoder
{
public:
    // Result codes of StartChildProcess. Only 0 is success; the two negative codes
    // (exit status 1 and 2) are the ones an encoder may answer with a retry.
    static constexpr int32_t kChildSucceeded = 0;
    static constexpr int32_t kChildExitStatus1 = static_cast<int32_t>(0x80030201u);
    static constexpr int32_t kChildExitStatus2 = static_cast<int32_t>(0x80030104u);
    static constexpr int32_t kChildFailed = 1;

    CNixEncoder() = default;
    CNixEncoder(const CNixEncoder&) = delete;
    CNixEncoder& operator=(const CNixEncoder&) = delete;
    virtual ~CNixEncoder();

    // Does nothing and answers true; nothing calls it.
    virtual bool Shutdown();
    // Converts input into output; true on success.
    virtual bool EncodeFile(const CAtlStringA& input, const CAtlStringA& output) = 0;

    // Runs program with the arguments (the program's own argv[0] is program) and blocks
    // until it ends. The child reads /dev/null and inherits standard output, standard
    // error and the environment; no shell sees the arguments. Reasons for a failure are
    // written to standard error.
    int32_t StartChildProcess(const CAtlStringA& program,
                              const CAtlArray<CAtlStringA>& arguments);

    // The encoder program's path: empty until CFfmpegEncoder::IsInstalled sets it.
    static CAtlStringA m_csEncoderExeFileSpec;
};
