/*
 * Exercises the Windows API shims of WinBase against a real temporary folder. Covered areas are
 * the last-error value, the clocks, time conversion, the mapping between modes and attributes,
 * UTF-8 paths, copying and moving, stub functions, wide string copies, temporary names, the user
 * name and the temporary path. EnvScope changes an environment variable for one test and restores
 * it. sameFile compares inodes. The GetTempPath cases run in a child process with a private /tmp
 * as the nobody account, so they neither touch nor depend on the real /tmp.
 */
#include "portability/WinBase.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using norvotest::TempDir;
using norvotest::exists;
using norvotest::permissions;
using norvotest::readFile;
using norvotest::wide;
using norvotest::writeFile;

namespace {

// Sets an environment variable for one test and puts the old value back.
class EnvScope
{
public:
    // The constructor saves the old value, or the fact that there was none, so the destructor can
    // restore exactly that; a null value unsets the variable. tzset runs after each change so a
    // new TZ reaches the local-time functions at once.
    EnvScope(const char* name, const char* value) : m_name(name)
    {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old)
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
        ::tzset();
    }
    ~EnvScope()
    {
        if (m_had)
            ::setenv(m_name, m_old.c_str(), 1);
        else
            ::unsetenv(m_name);
        ::tzset();
    }

private:
    // Only the pointer is stored, so the name must outlive the scope. Every caller here passes a
    // string literal.
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

// Two paths name the same file when stat, which follows links, reports the same device and inode
// for both.
bool sameFile(const std::string& a, const std::string& b)
{
    struct stat x, y;
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev
        && x.st_ino == y.st_ino;
}

}  // namespace

TEST(WinBase, LastErrorIsWhatWasSet)
{
    SetLastError(1234);
    EXPECT_EQ(1234u, GetLastError());
    // A failing call leaves it alone.
    EXPECT_FALSE(DeleteFile(L"/nonexistent/norvo/file"));
    EXPECT_EQ(1234u, GetLastError());
    SetLastError(0);
}

TEST(WinBase, ClocksFollowTheSystemTime)
{
    // Wall-clock milliseconds, read before the tick count so that the tick should not lag behind
    // them.
    const uint64_t before = static_cast<uint64_t>(::time(nullptr)) * 1000u;
    const DWORD tick = GetTickCount();
    // Within a generous minute of the wall clock, across a 32-bit wrap too.
    const DWORD expected = static_cast<DWORD>(before);
    // The difference is taken in 32-bit unsigned arithmetic, so it stays small even if the tick
    // count wrapped between the two readings. A tick count behind the clock would wrap to a huge
    // value and fail.
    EXPECT_LT(static_cast<DWORD>(tick - expected), 60000u);

    // With TZ set to UTC, local time and system time share the same year.
    EnvScope utc("TZ", "UTC");
    _SYSTEMTIME local = {};
    _SYSTEMTIME system = {};
    GetLocalTime(&local);
    GetSystemTime(&system);
    const time_t now = ::time(nullptr);
    struct tm parts;
    ::gmtime_r(&now, &parts);
    EXPECT_EQ(parts.tm_year + 1900, system.wYear);
    EXPECT_GE(system.wMonth, 1);
    EXPECT_LE(system.wMonth, 12);
    // GetSystemTime gives whole seconds here, while local time may carry milliseconds below 1000.
    EXPECT_EQ(0, system.wMilliseconds);
    EXPECT_EQ(system.wYear, local.wYear);
    EXPECT_LT(local.wMilliseconds, 1000);
    EXPECT_LE(local.wDayOfWeek, 6);
}

TEST(WinBase, SystemTimeToFileTimeGivesUnixSeconds)
{
    EnvScope utc("TZ", "UTC");
    // The fields are year, month, day of week, day, hour, minute, second and milliseconds. The
    // result is one day, 3 h, 4 min and 5 s after the 1577836800 of the next case: 86400 + 10800 +
    // 240 + 5 = 97445 more, so 1577934245 in the low word and 0 in the high word.
    const _SYSTEMTIME later = {2020, 1, 4, 2, 3, 4, 5, 0};
    _FILETIME file = {7, 7};
    ASSERT_TRUE(SystemTimeToFileTime(&later, &file));
    EXPECT_EQ(1577934245u, file.dwLowDateTime);
    EXPECT_EQ(0u, file.dwHighDateTime);

    // Out-of-range fields are normalised: 2019-12-32 is 2020-01-01.
    const _SYSTEMTIME overflow = {2019, 12, 0, 32, 0, 0, 0, 0};
    ASSERT_TRUE(SystemTimeToFileTime(&overflow, &file));
    EXPECT_EQ(1577836800u, file.dwLowDateTime);

    const _SYSTEMTIME before1970 = {1969, 6, 0, 1, 0, 0, 0, 0};
    // A time before 1970 would be negative Unix seconds and is refused.
    EXPECT_FALSE(SystemTimeToFileTime(&before1970, &file));
}

TEST(WinBase, FileAttributesFollowTheModeTable)
{
    TempDir dir;
    // The attribute values are 0x80 normal, 0x01 read-only, 0x10 directory and 0x11 read-only
    // directory. In this table, an entry counts as read-only only when no write bit is set for
    // owner, group or others. 0200, 0020 and 0002 each give 0x80, and 0702 keeps a folder
    // writable.
    const struct {
        const char* name;
        bool directory;
        mode_t mode;
        DWORD attributes;
    } cases[] = {
        {"file644", false, 0644, 0x80}, {"file444", false, 0444, 0x01},
        {"file200", false, 0200, 0x80}, {"file020", false, 0020, 0x80},
        {"file002", false, 0002, 0x80}, {"file000", false, 0000, 0x01},
        {"dir755", true, 0755, 0x10},   {"dir555", true, 0555, 0x11},
        {"dir702", true, 0702, 0x10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        // Folders are created 0700 and then changed with chmod, so the umask cannot reduce the
        // mode in the table.
        if (c.directory)
            ASSERT_EQ(0, ::mkdir(path.c_str(), 0700));
        else
            writeFile(path, "x");
        ASSERT_EQ(0, ::chmod(path.c_str(), c.mode));
        EXPECT_EQ(c.attributes, GetFileAttributes(wide(path).c_str()));
    }
    ::symlink(dir.file("dir555").c_str(), dir.file("link").c_str());
    EXPECT_EQ(0x11u, GetFileAttributes(dir.wfile("link").c_str()));  // follows the link
    // A missing path gives 0xFFFFFFFF.
    EXPECT_EQ(0xFFFFFFFFu, GetFileAttributes(dir.wfile("missing").c_str()));
}

TEST(WinBase, SetFileAttributesChangesOnlyWriteBits)
{
    TempDir dir;
    // Only write bits change. 0x01 clears all three. 0x80 on a file without any write bit adds
    // owner and group write, so 0444 becomes 0664 and 0400 becomes 0620. 0x80 leaves a file that
    // already has a write bit as it is. 0x10 and 0x00 change nothing, and 0x11 still counts as
    // read-only.
    const struct {
        mode_t before;
        DWORD attributes;
        mode_t after;
    } cases[] = {
        {0444, 0x80, 0664}, {0644, 0x80, 0644}, {0400, 0x80, 0620},
        {0666, 0x01, 0444}, {0620, 0x01, 0400}, {0444, 0x01, 0444},
        {0644, 0x11, 0444}, {0644, 0x10, 0644}, {0444, 0x00, 0444},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " " + std::to_string(c.attributes));
        const std::string path = dir.file("f");
        // The file is recreated for every row, so no row inherits a mode from the previous one.
        writeFile(path, "x");
        ASSERT_EQ(0, ::chmod(path.c_str(), c.before));
        EXPECT_TRUE(SetFileAttributes(wide(path).c_str(), c.attributes));
        EXPECT_EQ(c.after, permissions(path));
        ::unlink(path.c_str());
    }
    EXPECT_FALSE(SetFileAttributes(dir.wfile("missing").c_str(), 0x80));
}

TEST(WinBase, NonAsciiNamesReachTheFileSystemAsUtf8)
{
    TempDir dir;
    // The third name is the two-byte form of U+0100. Each name is created and removed both as a
    // folder and as a file.
    for (const char* name : {"caf\xC3\xA9", "\xE6\x96\x87\xE4\xBB\xB6", "\xC4\x80"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        ASSERT_TRUE(CreateDirectory(wide(path).c_str(), nullptr));
        EXPECT_TRUE(exists(path));
        EXPECT_EQ(0, _waccess(wide(path).c_str(), F_OK));
        EXPECT_TRUE(RemoveDirectory(wide(path).c_str()));
        EXPECT_FALSE(exists(path));

        writeFile(path, "x");
        EXPECT_EQ(0x80u, GetFileAttributes(wide(path).c_str()));
        EXPECT_TRUE(DeleteFile(wide(path).c_str()));
        EXPECT_FALSE(exists(path));
    }
    // U+0100 must not be cut to a NUL and test the folder itself.
    EXPECT_EQ(-1, _waccess((wide(dir.path()) + L"/\u0100").c_str(), F_OK));

    // A lone low surrogate cannot be converted, so both calls fail rather than reaching the file
    // system.
    const std::wstring surrogate = wide(dir.path()) + L"/" + static_cast<wchar_t>(0xDC00);
    EXPECT_FALSE(CreateDirectory(surrogate.c_str(), nullptr));
    EXPECT_EQ(-1, _waccess(surrogate.c_str(), F_OK));
}

TEST(WinBase, CreateDirectoryFailsOnExistingNames)
{
    TempDir dir;
    writeFile(dir.file("plain"), "x");
    // CreateDirectory refuses a name already in use, whether by a file or a folder.
    EXPECT_FALSE(CreateDirectory(dir.wfile("plain").c_str(), nullptr));
    EXPECT_TRUE(CreateDirectory(dir.wfile("d").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectory(dir.wfile("d").c_str(), nullptr));
    writeFile(dir.file("d/inner"), "x");
    EXPECT_FALSE(RemoveDirectory(dir.wfile("d").c_str()));  // not empty
}

TEST(WinBase, CopyFileCopiesBytesAndMode)
{
    TempDir dir;
    std::string content;
    // The bytes cycle through every char value, so the copy is checked on binary content.
    for (int i = 0; i < 100000; ++i)
        content += static_cast<char>(i * 7);
    writeFile(dir.file("src"), content);
    ::chmod(dir.file("src").c_str(), 0640);
    ASSERT_TRUE(CopyFile(dir.wfile("src").c_str(), dir.wfile("dst").c_str(), false));
    EXPECT_EQ(content, readFile(dir.file("dst")));
    // Masked with 0777, the copy must carry the source's 0640 rather than a mode shaped by the
    // umask.
    EXPECT_EQ(0640u, permissions(dir.file("dst")) & 0777u);

    // Over a longer existing file: truncated to the source's size.
    writeFile(dir.file("long"), std::string(200000, 'z'));
    ASSERT_TRUE(CopyFile(dir.wfile("src").c_str(), dir.wfile("long").c_str(), false));
    EXPECT_EQ(content, readFile(dir.file("long")));

    writeFile(dir.file("empty"), "");
    ASSERT_TRUE(CopyFile(dir.wfile("empty").c_str(), dir.wfile("empty2").c_str(), false));
    EXPECT_EQ("", readFile(dir.file("empty2")));

    EXPECT_FALSE(CopyFile(dir.wfile("missing").c_str(), dir.wfile("x").c_str(), false));
    // A failed copy from a missing source leaves no target behind.
    EXPECT_FALSE(exists(dir.file("x")));
}

TEST(WinBase, CopyFileWithFailIfExistsLeavesTheTarget)
{
    TempDir dir;
    writeFile(dir.file("src"), "new");
    writeFile(dir.file("dst"), "old");
    EXPECT_FALSE(CopyFile(dir.wfile("src").c_str(), dir.wfile("dst").c_str(), true));
    EXPECT_EQ("old", readFile(dir.file("dst")));

    // A dangling link passes the existence test but is never followed to
    // create the file it points at.
    ::symlink(dir.file("outside").c_str(), dir.file("dangling").c_str());
    EXPECT_FALSE(CopyFile(dir.wfile("src").c_str(), dir.wfile("dangling").c_str(), true));
    EXPECT_FALSE(exists(dir.file("outside")));

    // When no target exists, failIfExists does not block the copy.
    EXPECT_TRUE(CopyFile(dir.wfile("src").c_str(), dir.wfile("fresh").c_str(), true));
    EXPECT_EQ("new", readFile(dir.file("fresh")));
}

// Every way of naming the source as the target must fail and leave the
// source whole: truncating the target would destroy it.
TEST(WinBase, CopyFileNeverDestroysTheSource)
{
    TempDir dir;
    const std::string content = "precious bytes";
    writeFile(dir.file("src"), content);
    ::mkdir(dir.file("a").c_str(), 0755);
    writeFile(dir.file("a/f"), content);
    ASSERT_EQ(0, ::link(dir.file("src").c_str(), dir.file("hard").c_str()));
    ASSERT_EQ(0, ::symlink(dir.file("src").c_str(), dir.file("soft").c_str()));

    // The rows use the same path, a hard link in either direction, a symbolic link in either
    // direction, and a path that reaches the file through "..". Each row is tried with both
    // failIfExists values and with fast_copy directly.
    const struct {
        std::string source, target, survivor;
    } cases[] = {
        {dir.file("src"), dir.file("src"), dir.file("src")},
        {dir.file("src"), dir.file("hard"), dir.file("src")},
        {dir.file("hard"), dir.file("src"), dir.file("src")},
        {dir.file("src"), dir.file("soft"), dir.file("src")},
        {dir.file("soft"), dir.file("src"), dir.file("src")},
        {dir.file("a/f"), dir.file("a/../a/f"), dir.file("a/f")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        for (bool failIfExists : {false, true}) {
            EXPECT_FALSE(CopyFile(wide(c.source).c_str(), wide(c.target).c_str(), failIfExists));
            EXPECT_EQ(content, readFile(c.survivor));
        }
        EXPECT_EQ(-1, fast_copy(c.source.c_str(), c.target.c_str()));
        EXPECT_EQ(content, readFile(c.survivor));
    }
    // The hard link must still share the source's inode, so no row replaced it with a new file.
    EXPECT_TRUE(sameFile(dir.file("src"), dir.file("hard")));
}

TEST(WinBase, FastCopyRefusesWhatIsNotARegularFile)
{
    TempDir dir;
    ::mkdir(dir.file("folder").c_str(), 0755);
    ASSERT_EQ(0, ::mkfifo(dir.file("fifo").c_str(), 0644));
    // A FIFO without a writer would block a plain open for ever.
    const int code = norvotest::runInChild([&] {
        return fast_copy(dir.file("fifo").c_str(), dir.file("out1").c_str()) == -1 ? 0 : 1;
    });
    // runInChild kills the child after 60 seconds and then returns -1, so only an immediate
    // refusal gives 0.
    EXPECT_EQ(0, code);
    EXPECT_EQ(-1, fast_copy(dir.file("folder").c_str(), dir.file("out2").c_str()));
    EXPECT_EQ(-1, fast_copy("/dev/null", dir.file("out3").c_str()));
    // Refusing a folder or a device leaves no target file behind.
    EXPECT_FALSE(exists(dir.file("out2")));
    EXPECT_FALSE(exists(dir.file("out3")));
}

TEST(WinBase, MoveFileWithinOneFileSystem)
{
    TempDir dir;
    writeFile(dir.file("a"), "content");
    // Moving a file onto itself succeeds.
    EXPECT_TRUE(MoveFile(dir.wfile("a").c_str(), dir.wfile("a").c_str()));
    EXPECT_TRUE(MoveFile(dir.wfile("a").c_str(), dir.wfile("b").c_str()));
    EXPECT_FALSE(exists(dir.file("a")));
    EXPECT_EQ("content", readFile(dir.file("b")));
    EXPECT_FALSE(MoveFile(dir.wfile("missing").c_str(), dir.wfile("c").c_str()));
}

TEST(WinBase, MoveFileAcrossFileSystems)
{
    struct stat shm, tmp;
    // A rename cannot cross file systems, so this test needs two mounts on different devices. The
    // check compares /dev/shm with /tmp.
    if (::stat("/dev/shm", &shm) != 0 || ::stat("/tmp", &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "/dev/shm and /tmp are not separate file systems here";
    char pattern[] = "/dev/shm/norvo-test-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    const std::string shmDir = pattern;
    TempDir dir;

    const std::string source = shmDir + "/source";
    writeFile(source, "moved across");
    // The source is gone once its content has reached the target.
    EXPECT_TRUE(MoveFile(wide(source).c_str(), dir.wfile("target").c_str()));
    EXPECT_FALSE(exists(source));
    EXPECT_EQ("moved across", readFile(dir.file("target")));

    // The copy fails (the target is a folder): the source must stay.
    writeFile(source, "keep me");
    ::mkdir(dir.file("folder").c_str(), 0755);
    EXPECT_FALSE(MoveFile(wide(source).c_str(), dir.wfile("folder").c_str()));
    EXPECT_EQ("keep me", readFile(source));

    ::unlink(source.c_str());
    ::rmdir(shmDir.c_str());
}

TEST(WinBase, StubsAnswerAsWindowsWouldWithoutSearching)
{
    _WIN32_FIND_DATA data;
    // FindFirstFile gives INVALID_HANDLE_VALUE even for a pattern that would match, and the Global
    // memory calls return null or zero.
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFile(L"/tmp/*", &data));
    EXPECT_EQ(-1, FindNextFile(INVALID_HANDLE_VALUE, &data));
    EXPECT_EQ(1, FindClose(INVALID_HANDLE_VALUE));
    EXPECT_EQ(nullptr, GlobalAlloc(0, 100));
    EXPECT_EQ(nullptr, GlobalLock(nullptr));
    EXPECT_EQ(0, GlobalUnlock(nullptr));
    EXPECT_EQ(0u, GlobalSize(nullptr));
    EXPECT_EQ(nullptr, GlobalFree(nullptr));
    EXPECT_EQ(0u, GlobalFlags(nullptr));
}

TEST(WinBase, WideStringCopies)
{
    wchar_t buffer[16];
    EXPECT_EQ(buffer, lstrcpy(buffer, L"abc"));
    EXPECT_EQ(buffer, lstrcat(buffer, L"de"));
    EXPECT_EQ(std::wstring(L"abcde"), buffer);
    EXPECT_EQ(5, lstrlen(buffer));

    const struct {
        int n;
        const wchar_t* result;
    } cases[] = {{1, L""}, {2, L"h"}, {5, L"hell"}, {6, L"hello"}, {16, L"hello"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        std::fill(std::begin(buffer), std::end(buffer), L'#');
        // n counts the terminator: n = 5 copies four characters and a NUL, and n = 1 writes only
        // the NUL. The buffer is filled with '#' first, so each comparison passes only if the NUL
        // landed in the right place.
        EXPECT_EQ(buffer, lstrcpyn(buffer, L"hello", c.n));
        EXPECT_EQ(std::wstring(c.result), buffer);
    }
}

TEST(WinBase, GetTempFileNameStepsPastExistingNames)
{
    TempDir dir;
    writeFile(dir.file("tmp5"), "");
    writeFile(dir.file("tmp6"), "");
    wchar_t out[MAX_PATH];
    // The prefix is cut to its first three characters. The number steps past the existing tmp5 and
    // tmp6 to 7, which is returned. The name is only built, not created.
    EXPECT_EQ(7u, GetTempFileName(wide(dir.path()).c_str(), L"tmpfile", 5, out));
    EXPECT_EQ(dir.wfile("tmp7"), out);
    EXPECT_FALSE(exists(dir.file("tmp7")));

    // A trailing slash on the folder produces no doubled slash, and a null prefix leaves the
    // number alone as the name.
    EXPECT_EQ(3u, GetTempFileName((wide(dir.path()) + L"/").c_str(), L"ab", 3, out));
    EXPECT_EQ(dir.wfile("ab3"), out);
    EXPECT_EQ(9u, GetTempFileName(wide(dir.path()).c_str(), nullptr, 9, out));
    EXPECT_EQ(dir.wfile("9"), out);

    // A folder so long that the number is cut off: no endless search.
    const std::wstring longPath = wide(dir.path()) + L"/" + std::wstring(300, L'x');
    GetTempFileName(longPath.c_str(), L"tmp", 1, out);
    // The result is cut to MAX_PATH - 1 characters.
    EXPECT_EQ(MAX_PATH - 1u, std::wcslen(out));
}

TEST(WinBase, GetUserNameReadsLogname)
{
    // size counts characters including the NUL and is written back as the length used. A
    // five-letter name needs 6, so a size of 5 fails and 64 comes back as 6. LOGNAME is read as
    // UTF-8, so the five bytes of the accented name give four characters and size 5. An unset
    // LOGNAME gives an empty name, which fits in a size of 1 but not 0.
    const struct {
        const char* logname;
        unsigned long size;
        bool ok;
        const wchar_t* name;
        unsigned long sizeAfter;
    } cases[] = {
        {"alice", 6, true, L"alice", 6},
        {"alice", 5, false, L"", 5},  // exactly as long as the name: no room for the NUL
        {"alice", 64, true, L"alice", 6},
        {"caf\xC3\xA9", 5, true, L"caf\u00e9", 5},
        {nullptr, 1, true, L"", 1},
        {nullptr, 0, false, L"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logname ? c.logname : "(unset)");
        EnvScope env("LOGNAME", c.logname);
        wchar_t buffer[64] = L"";
        unsigned long size = c.size;
        EXPECT_EQ(c.ok, GetUserName(buffer, &size) != FALSE);
        EXPECT_EQ(c.sizeAfter, size);
        if (c.ok) {
            EXPECT_EQ(std::wstring(c.name), buffer);
        }
    }
}

// GetTempPath works on the real "/tmp", so these cases run in a child with a
// private mount of /tmp, as the nobody account (CI runs as root).
using norvotest::kNoPrivateTmp;
using norvotest::runInPrivateTmpAsNobody;

TEST(WinBase, GetTempPathCreatesAPrivateFolder)
{
    // plant does nothing, so check starts with an empty /tmp. 12 is the length of "/tmp/nobody/"
    // without its terminator, so a buffer of 12 is one short and the call only reports the length.
    // Return codes 1 to 4 show which step failed.
    const int code = runInPrivateTmpAsNobody([] {}, [] {
        wchar_t small[4] = L"xyz";
        // Too small: the length comes back, nothing is written or created.
        if (GetTempPath(12, small) != 12 || std::wstring(small) != L"xyz" || exists("/tmp/nobody"))
            return 1;
        wchar_t buffer[MAX_PATH];
        if (GetTempPath(MAX_PATH, buffer) != 12 || std::wstring(buffer) != L"/tmp/nobody/")
            return 2;
        struct stat info;
        // The folder must be a real directory rather than a link, with mode 0700 and owned by the
        // nobody account.
        if (::lstat("/tmp/nobody", &info) != 0 || !S_ISDIR(info.st_mode)
            || (info.st_mode & 0777) != 0700 || info.st_uid != norvotest::kNobody)
            return 3;
        return GetTempPath(MAX_PATH, buffer) == 12 ? 0 : 4;  // an existing folder is fine
    });
    if (code == kNoPrivateTmp)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(0, code);
}

TEST(WinBase, GetTempPathRefusesAFolderItDidNotMake)
{
    // Each plant runs as root before the check looks at /tmp/nobody. chmod follows mkdir so the
    // umask cannot drop the write bits being tested. The plain mkdir leaves the folder owned by
    // root.
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a link to a folder of the user",
         [] {
             ::mkdir("/tmp/elsewhere", 0700);
             ::chown("/tmp/elsewhere", norvotest::kNobody, norvotest::kNobody);
             ::symlink("/tmp/elsewhere", "/tmp/nobody");
         }},
        {"a dangling link",
         [] { ::symlink("/tmp/planted-target", "/tmp/nobody"); }},
        {"a folder of another owner", [] { ::mkdir("/tmp/nobody", 0777); }},
        {"a folder that the group may write",
         [] {
             ::mkdir("/tmp/nobody", 0770);
             ::chmod("/tmp/nobody", 0770);
             ::chown("/tmp/nobody", norvotest::kNobody, norvotest::kNobody);
         }},
        {"a folder that others may write",
         [] {
             ::mkdir("/tmp/nobody", 0702);
             ::chmod("/tmp/nobody", 0702);
             ::chown("/tmp/nobody", norvotest::kNobody, norvotest::kNobody);
         }},
        {"a plain file", [] { norvotest::writeFile("/tmp/nobody", ""); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The check passes only when GetTempPath returns 0, leaves the buffer as it was, and has
        // not created the dangling link's target by following it.
        const int code = runInPrivateTmpAsNobody(c.plant, [] {
            wchar_t buffer[MAX_PATH] = L"untouched";
            if (GetTempPath(MAX_PATH, buffer) != 0)
                return 1;
            if (std::wstring(buffer) != L"untouched")
                return 2;
            return exists("/tmp/planted-target") ? 3 : 0;
        });
        // A skip inside the loop ends the whole test at the first row that cannot run.
        if (code == kNoPrivateTmp)
            GTEST_SKIP() << "no private mount namespace here";
        EXPECT_EQ(0, code);
    }
}
