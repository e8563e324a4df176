#pragma once

// Shared by the converter's tests: the portability tests' temporary folder and file
// helpers, a WAV file written from scratch and a fake ffmpeg that records how it was run.

#include "portability/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace converter_test {

// A temporary folder (the portability tests' own), with a path operator for its entries.
class TemporaryFolder
{
public:
    const std::string& Path() const { return m_folder.path(); }
    std::string operator/(const std::string& name) const { return m_folder.file(name); }

private:
    norvotest::TempDir m_folder;
};

// The shared writer, failing the test instead of throwing.
inline void WriteFile(const std::string& path, const std::string& bytes)
{
    ASSERT_NO_THROW(norvotest::writeFile(path, bytes));
}

using norvotest::exists;
using norvotest::readFile;

// Splits texts that each end in a NUL byte.
inline std::vector<std::string> SplitAtNul(const std::string& bytes)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = bytes.find('\0', start)) != std::string::npos;
         start = end + 1)
        parts.push_back(bytes.substr(start, end - start));
    return parts;
}

inline void PutLittleEndian(std::string& bytes, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A 16-bit mono PCM WAV file holding a 440 Hz tone.
inline void WriteSineWav(const std::string& path, double seconds, uint32_t rate = 8000)
{
    const uint32_t samples = static_cast<uint32_t>(seconds * rate);
    std::string bytes = "RIFF";
    PutLittleEndian(bytes, 36 + samples * 2, 4);
    bytes += "WAVEfmt ";
    PutLittleEndian(bytes, 16, 4);
    PutLittleEndian(bytes, 1, 2);        // PCM
    PutLittleEndian(bytes, 1, 2);        // one channel
    PutLittleEndian(bytes, rate, 4);
    PutLittleEndian(bytes, rate * 2, 4); // bytes per second
    PutLittleEndian(bytes, 2, 2);        // bytes per frame
    PutLittleEndian(bytes, 16, 2);       // bits per sample
    bytes += "data";
    PutLittleEndian(bytes, samples * 2, 4);
    for (uint32_t i = 0; i < samples; ++i) {
        const double value = 8000.0 * std::sin(2.0 * M_PI * 440.0 * i / rate);
        PutLittleEndian(bytes, static_cast<uint32_t>(static_cast<int16_t>(value)), 2);
    }
    WriteFile(path, bytes);
}

// A stand-in for ffmpeg: a shell script that records, for every run n, its arguments
// (argv[0] first, each ending in a NUL) in args.n and what its standard input is in
// stdin.n, then runs the body it was given. In the body, $n is the run's number, $log
// the folder of the records and $out the last argument without its "file:" prefix.
class FakeProgram
{
public:
    FakeProgram(const TemporaryFolder& folder, const std::string& body)
        : m_log(folder / "fake-log"), m_path(folder / "fake-ffmpeg")
    {
        std::filesystem::create_directory(m_log);
        WriteFile(m_path,
                  "#!/bin/sh\n"
                  "log='" + m_log + "'\n"
                  "n=$(( $(cat \"$log/count\" 2>/dev/null || echo 0) + 1 ))\n"
                  "echo \"$n\" > \"$log/count\"\n"
                  "for a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > \"$log/args.$n\"\n"
                  "readlink /proc/$$/fd/0 > \"$log/stdin.$n\"\n"
                  "out=; for out; do :; done; out=${out#file:}\n"
                  + body + "\n");
        chmod(m_path.c_str(), 0755);
    }

    const std::string& Path() const { return m_path; }

    int Runs() const
    {
        const std::string count = readFile(m_log + "/count");
        return count.empty() ? 0 : std::atoi(count.c_str());
    }
    // The arguments of run n (from 1), argv[0] first.
    std::vector<std::string> Arguments(int n) const
    {
        return SplitAtNul(readFile(m_log + "/args." + std::to_string(n)));
    }
    std::string StandardInput(int n) const
    {
        return readFile(m_log + "/stdin." + std::to_string(n));
    }
    std::string Record(const std::string& name) const { return readFile(m_log + "/" + name); }

private:
    std::string m_log;
    std::string m_path;
};

} // namespace converter_test
