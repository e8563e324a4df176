// A stand-in for any tool of the suite, installed in the tests' folders under
// the tool's file name (a link to this program). Each run records its
// arguments in "<its path>.args.<pid>", each argument followed by a NUL, and
// writes the record whole (a temporary file, then a rename), so a reader never
// sees half of it. While "<its path>.hold" exists it keeps running (at most
// 60 s), so that it shows in the process list.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <unistd.h>

int main(int argc, char** argv)
{
    const std::string self = argv[0];
    const std::string record = self + ".args." + std::to_string(::getpid());
    const std::string partial = record + ".partial";
    FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file)
        return 1;
    for (int i = 1; i < argc; ++i)
        std::fwrite(argv[i], 1, std::char_traits<char>::length(argv[i]) + 1, file);
    if (std::fclose(file) != 0 || std::rename(partial.c_str(), record.c_str()) != 0)
        return 1;

    const std::string hold = self + ".hold";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::access(hold.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}
