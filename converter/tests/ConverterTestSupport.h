#pragma once

// Shared by the converter's tests: a temporary folder, small file helpers, a WAV file
// written from scratch and a fake ffmpeg that records how it was run.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace converter_test {

// A fresh folder under /tmp, removed with everything in it at the end of the test.
class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        char name[] = "/tmp/tonvar-test-XXXXXX";
        if (mkdtemp(name))
            m_path = name;
        EXPECT_FALSE(m_path.empty()) << "mkdtemp: " << strerror(errno);
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    ASSERT_TRUE(file.good()) << "cannot write " << path;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline bool EntryExists(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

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
        const std::string count = ReadFile(m_log + "/count");
        return count.empty() ? 0 : std::atoi(count.c_str());
    }
    // The arguments of run n (from 1), argv[0] first.
    std::vector<std::string> Arguments(int n) const
    {
        return SplitAtNul(ReadFile(m_log + "/args." + std::to_string(n)));
    }
    std::string StandardInput(int n) const
    {
        return ReadFile(m_log + "/stdin." + std::to_string(n));
    }
    std::string Record(const std::string& name) const { return ReadFile(m_log + "/" + name); }

private:
    std::string m_log;
    std::string m_path;
};

} // namespace converter_test
