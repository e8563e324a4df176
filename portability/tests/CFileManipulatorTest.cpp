/*
 * Tests the static file helpers of CFileManipulator against real files in a temporary folder that
 * each test gets afresh. Names are built as UTF-8 std::string, turned into CNorvoFilePath by
 * fileAt and at, and handed to the helper under test. The results are then checked on disk through
 * the norvotest helpers, which read raw bytes, existence and permission bits. Return values are
 * compared exactly, so the distinction between E_INVALIDARG, E_UNEXPECTED and E_FAIL is part of
 * what is checked.
 */
#include "portability/CFileManipulator.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

using norvotest::TempDir;
using norvotest::exists;
using norvotest::permissions;
using norvotest::readFile;
using norvotest::utf8;
using norvotest::writeFile;

namespace {

CNorvoFilePath fileAt(const std::string& path)
{
    return CNorvoFilePath(CAtlString(path.c_str()));
}

// Builds the string from GetLength rather than from the terminator, so embedded NUL or trailing
// characters are kept in the comparison.
std::string str(const CAtlString& text)
{
    return utf8(std::wstring(text.GetString(), static_cast<size_t>(text.GetLength())));
}

// Copies every counted byte, embedded NULs included; the ReadAsciiFileIntoAsciiString checks
// depend on seeing the counted trailing NUL.
std::string bytes(const CAtlStringA& text)
{
    return std::string(text.GetString(), static_cast<size_t>(text.GetLength()));
}

// TempDir is a member, so each test starts with an empty folder and names such as "missing" never
// exist.
class FileManipulatorTest : public ::testing::Test
{
protected:
    CNorvoFilePath at(const std::string& name) const { return fileAt(dir.file(name)); }
    TempDir dir;
};

}  // namespace

TEST_F(FileManipulatorTest, OpenFileTakesUtf8Names)
{
    // A name with multibyte UTF-8 characters and a space, written directly by the test helper so
    // that only OpenFile's handling of the name is under test.
    const std::string name = "\xE6\x96\x87\xE4\xBB\xB6 caf\xC3\xA9.txt";
    writeFile(dir.file(name), "content");
    FILE* file = CFileManipulator::OpenFile(at(name), "rb");
    ASSERT_NE(nullptr, file);
    char buffer[16] = {};
    // The buffer holds 16 bytes, so a read of exactly 7 shows the whole seven-byte content and
    // nothing more.
    EXPECT_EQ(7u, std::fread(buffer, 1, sizeof buffer, file));
    std::fclose(file);
    EXPECT_EQ(nullptr, CFileManipulator::OpenFile(at("missing"), "rb"));
}

// Read-only files are deleted, a missing file counts as success, a link is removed without
// touching its target, and a folder is refused.
TEST_F(FileManipulatorTest, DeleteFile)
{
    writeFile(dir.file("plain"), "x");
    writeFile(dir.file("readonly"), "x");
    ::chmod(dir.file("readonly").c_str(), 0444);
    EXPECT_TRUE(CFileManipulator::DeleteFile(at("plain")));
    EXPECT_TRUE(CFileManipulator::DeleteFile(at("readonly")));
    EXPECT_FALSE(exists(dir.file("plain")));
    EXPECT_FALSE(exists(dir.file("readonly")));
    // Deleting a name that does not exist still answers true.
    EXPECT_TRUE(CFileManipulator::DeleteFile(at("missing")));

    // A link goes; its read-only target keeps its mode and its bytes.
    writeFile(dir.file("target"), "kept");
    ::chmod(dir.file("target").c_str(), 0444);
    ::symlink(dir.file("target").c_str(), dir.file("link").c_str());
    EXPECT_TRUE(CFileManipulator::DeleteFile(at("link")));
    EXPECT_FALSE(exists(dir.file("link")));
    EXPECT_EQ(0444u, permissions(dir.file("target")));
    EXPECT_EQ("kept", readFile(dir.file("target")));
    ::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str());
    // A link whose target is absent is still removed as a link.
    EXPECT_TRUE(CFileManipulator::DeleteFile(at("dangling")));
    EXPECT_FALSE(exists(dir.file("dangling")));

    ::mkdir(dir.file("folder").c_str(), 0755);
    // Only files go; a directory answers false.
    EXPECT_FALSE(CFileManipulator::DeleteFile(at("folder")));
}

TEST_F(FileManipulatorTest, CopyAndMove)
{
    writeFile(dir.file("src"), "bytes");
    EXPECT_TRUE(CFileManipulator::CopyFileTo(at("src"), at("copy"), false));
    EXPECT_EQ("bytes", readFile(dir.file("copy")));
    writeFile(dir.file("copy"), "other");
    EXPECT_FALSE(CFileManipulator::CopyFileTo(at("src"), at("copy"), true));
    EXPECT_EQ("other", readFile(dir.file("copy")));

    ::mkdir(dir.file("folder").c_str(), 0755);
    // A directory as destination receives the file under the source's own name, here folder/src.
    EXPECT_TRUE(CFileManipulator::CopyFileTo(at("src"), CNorvoDirectoryPath(CAtlString(dir.file("folder").c_str())), false));
    EXPECT_EQ("bytes", readFile(dir.file("folder/src")));

    // Onto a hard link of itself: refused, the source intact.
    ::link(dir.file("src").c_str(), dir.file("hard").c_str());
    // "hard" shares the source's inode, so copying would truncate the source while reading it.
    EXPECT_FALSE(CFileManipulator::CopyFileTo(at("src"), at("hard"), false));
    EXPECT_EQ("bytes", readFile(dir.file("src")));

    EXPECT_TRUE(CFileManipulator::MoveFileTo(at("src"), at("moved")));
    EXPECT_FALSE(exists(dir.file("src")));
    EXPECT_EQ("bytes", readFile(dir.file("moved")));
}

TEST_F(FileManipulatorTest, ReadFileIntoBuffer)
{
    const std::string content("a\0b\xFFz", 5);
    writeFile(dir.file("data"), content);
    writeFile(dir.file("empty"), "");
    ::mkdir(dir.file("folder").c_str(), 0755);

    // A non-null sentinel shows that the function itself sets the pointer, including to null on
    // failure.
    unsigned char* buffer = reinterpret_cast<unsigned char*>(1);
    EXPECT_EQ(5u, CFileManipulator::ReadFileIntoBuffer(at("data"), &buffer));
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(content, std::string(reinterpret_cast<char*>(buffer), 5));
    // On success the caller owns the buffer and frees it with delete[].
    delete[] buffer;

    // An empty file, a folder and a missing name each give length 0 and a null buffer.
    for (const char* name : {"empty", "folder", "missing"}) {
        SCOPED_TRACE(name);
        buffer = reinterpret_cast<unsigned char*>(1);
        EXPECT_EQ(0u, CFileManipulator::ReadFileIntoBuffer(at(name), &buffer));
        EXPECT_EQ(nullptr, buffer);
    }
}

// A prefix replaces the string's contents, while a null prefix appends after them; in every
// success case the file's bytes are followed by a counted NUL.
TEST_F(FileManipulatorTest, ReadAsciiFileIntoAsciiString)
{
    writeFile(dir.file("three"), "xyz");
    writeFile(dir.file("empty"), "");
    ::mkdir(dir.file("folder").c_str(), 0755);

    // The counted NUL is part of the length.
    CAtlStringA text("old");
    // "ab" + "xyz" + NUL gives 6 bytes.
    EXPECT_EQ(S_OK, CFileManipulator::ReadAsciiFileIntoAsciiString(at("three"), text, "ab"));
    EXPECT_EQ(std::string("abxyz\0", 6), bytes(text));

    // Without a prefix the old contents stay in front.
    text = "old";
    EXPECT_EQ(S_OK, CFileManipulator::ReadAsciiFileIntoAsciiString(at("three"), text, nullptr));
    // "old" + "xyz" + NUL gives 7 bytes.
    EXPECT_EQ(std::string("oldxyz\0", 7), bytes(text));

    text = "";
    EXPECT_EQ(S_OK, CFileManipulator::ReadAsciiFileIntoAsciiString(at("empty"), text, nullptr));
    // An empty file still adds the counted NUL, giving length 1.
    EXPECT_EQ(std::string("\0", 1), bytes(text));

    text = "keep";
    EXPECT_EQ(E_INVALIDARG, CFileManipulator::ReadAsciiFileIntoAsciiString(at("missing"), text, "p"));
    EXPECT_EQ(E_INVALIDARG, CFileManipulator::ReadAsciiFileIntoAsciiString(CNorvoFilePath(), text, "p"));
    // Both failures above leave the string as it was.
    EXPECT_EQ("keep", bytes(text));
    // A folder opens but cannot be read as a file, which gives a different code from a missing
    // one.
    EXPECT_EQ(E_UNEXPECTED, CFileManipulator::ReadAsciiFileIntoAsciiString(at("folder"), text, "p"));
}

TEST_F(FileManipulatorTest, WriteAsciiStringToFile)
{
    writeFile(dir.file("out"), "a much longer old content");
    // The 25-byte old content is truncated, not overwritten in place.
    EXPECT_EQ(S_OK, CFileManipulator::WriteAsciiStringToFile(at("out"), "new", 3));
    EXPECT_EQ("new", readFile(dir.file("out")));

    // A zero length is refused before any file is created.
    EXPECT_EQ(E_INVALIDARG, CFileManipulator::WriteAsciiStringToFile(at("zero"), "x", 0));
    EXPECT_FALSE(exists(dir.file("zero")));
    EXPECT_EQ(E_INVALIDARG, CFileManipulator::WriteAsciiStringToFile(at("null"), nullptr, 3));
    EXPECT_EQ(E_INVALIDARG, CFileManipulator::WriteAsciiStringToFile(CNorvoFilePath(), "x", 1));
    // Missing parent folders are not created.
    EXPECT_EQ(E_INVALIDARG, CFileManipulator::WriteAsciiStringToFile(at("no/such/folder"), "x", 1));
}

// A full disk shows itself only when the buffered bytes are flushed.
TEST_F(FileManipulatorTest, WriteFailureAtFlushIsReported)
{
    // /dev/full accepts writes into the buffer but fails each flush with ENOSPC.
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full here";
    // Only a non-S_OK result is required, not a particular code.
    EXPECT_NE(S_OK, CFileManipulator::WriteAsciiStringToFile(fileAt("/dev/full"), "bytes", 5));
}

// A shortcut file holds the target path as UTF-8 text with no line end, and resolving it reads
// that text back.
TEST_F(FileManipulatorTest, Shortcuts)
{
    const CNorvoFilePath target(L"/home/u/caf\u00e9/\u6587\u4ef6.pdf");
    EXPECT_EQ(S_OK, CFileManipulator::CreateShortcut(at("doc.lnk"), target));
    EXPECT_EQ("/home/u/caf\xC3\xA9/\xE6\x96\x87\xE4\xBB\xB6.pdf", readFile(dir.file("doc.lnk")));
    EXPECT_EQ(str(target.GetFilePathString()),
              str(CFileManipulator::ResolveShortcut(at("doc.lnk")).GetFilePathString()));

    // An empty target is refused and no file is left behind.
    EXPECT_EQ(E_INVALIDARG, CFileManipulator::CreateShortcut(at("empty.lnk"), CNorvoFilePath()));
    EXPECT_FALSE(exists(dir.file("empty.lnk")));
    // A missing shortcut resolves to an empty path.
    EXPECT_TRUE(CFileManipulator::ResolveShortcut(at("missing.lnk")).IsEmptyPath());

    // A trailing line feed stays part of the path.
    writeFile(dir.file("handmade.lnk"), "C:\\dir\\x\n");
    // Backslashes come back as forward slashes.
    EXPECT_EQ("C:/dir/x\n", str(CFileManipulator::ResolveShortcut(at("handmade.lnk")).GetFilePathString()));
}

TEST_F(FileManipulatorTest, UrlShortcuts)
{
    EXPECT_EQ(S_OK, CFileManipulator::CreateURLShortcut(L"www.example.org/page", at("site.url")));
    EXPECT_EQ("[InternetShortcut]\nURL=http://www.example.org/page\n", readFile(dir.file("site.url")));
    EXPECT_EQ("http://www.example.org/page", str(CFileManipulator::ResolveURLShortcut(at("site.url"))));

    // An existing file is left as it is, and still counts as success.
    writeFile(dir.file("existing.url"), "mine");
    EXPECT_EQ(S_OK, CFileManipulator::CreateURLShortcut(L"http://other/", at("existing.url")));
    EXPECT_EQ("mine", readFile(dir.file("existing.url")));

    ::mkdir(dir.file("folder.url").c_str(), 0755);
    EXPECT_EQ(E_INVALIDARG, CFileManipulator::CreateURLShortcut(L"http://x/", at("folder.url")));
    EXPECT_EQ(E_INVALIDARG, CFileManipulator::CreateURLShortcut(L"http://x/", CNorvoFilePath()));
    // A missing parent folder gives E_FAIL here, unlike the E_INVALIDARG of
    // WriteAsciiStringToFile.
    EXPECT_EQ(E_FAIL, CFileManipulator::CreateURLShortcut(L"http://x/", at("no/such/x.url")));
}

// CR and LF in the address would add lines, such as a second URL= line.
TEST_F(FileManipulatorTest, UrlShortcutAddressLosesLineBreaks)
{
    EXPECT_EQ(S_OK, CFileManipulator::CreateURLShortcut(L"http://a.example/\r\nURL=http://evil/\n",
                                                         at("x.url")));
    // The CR and LF characters are dropped and the pieces around them are joined on the one URL
    // line.
    EXPECT_EQ("[InternetShortcut]\nURL=http://a.example/URL=http://evil/\n", readFile(dir.file("x.url")));
}

// The exact, case-sensitive header must appear somewhere before the URL line, which needs its LF;
// other lines before and after are allowed, and any miss gives an empty string.
TEST_F(FileManipulatorTest, ResolveUrlShortcutNeedsTheHeaderAndALineEnd)
{
    const struct {
        const char* content;
        const char* url;
    } cases[] = {
        {"[InternetShortcut]\nURL=http://a/\n", "http://a/"},
        {"junk\n[InternetShortcut]\nURL=ftp://b/\nIconIndex=0\n", "ftp://b/"},
        {"[InternetShortcut]\nURL=http://no-line-end/", ""},
        {"[internetshortcut]\nURL=http://a/\n", ""},
        {"URL=http://a/\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        writeFile(dir.file("case.url"), c.content);
        EXPECT_EQ(c.url, str(CFileManipulator::ResolveURLShortcut(at("case.url"))));
    }
    EXPECT_EQ("", str(CFileManipulator::ResolveURLShortcut(at("missing.url"))));
}
