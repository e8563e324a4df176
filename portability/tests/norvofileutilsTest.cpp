/*
 * Unit tests for the portable path classes and free path helpers: each test builds CNorvoFilePath
 * or CNorvoDirectoryPath values from UTF-8 text through cs, then compares what they return, turned
 * back into UTF-8 by str or bytes, with expected strings. Table-driven cases run under
 * SCOPED_TRACE so a failure names its input. Tests that touch the file system work inside a
 * TempDir and shape it with POSIX calls such as chmod, mkdir, symlink and utimensat before
 * querying. Tests that depend on the account's temporary folder or on another user's rights run
 * their body in a child process, which returns 0 when every check passes and otherwise a code
 * naming the first failed check.
 */
#include "portability/norvofileutils.h"

#include "portability/QuilloEditionHelper.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using norvotest::TempDir;
using norvotest::utf8;
using norvotest::wide;
using norvotest::writeFile;

namespace {

// Converts through the utf8 helper, taking exactly GetLength wide characters, so the comparison
// sees the whole stored text and does not stop at the first NUL.
std::string str(const CAtlString& text)
{
    return utf8(std::wstring(text.GetString(), static_cast<size_t>(text.GetLength())));
}

// Copies the narrow string byte for byte, again by length, so tests can check the exact encoded
// bytes the classes hand to the file system.
std::string bytes(const CAtlStringA& text)
{
    return std::string(text.GetString(), static_cast<size_t>(text.GetLength()));
}

// Tests pass UTF-8 here; the file-system tests with accented names expect the resulting path to
// find the file created under those same bytes.
CAtlString cs(const std::string& utf8Text)
{
    return CAtlString(utf8Text.c_str());
}

// Keeps only file names, in array order; tests whose listing order is not fixed turn the result
// into a set.
std::vector<std::string> names(const CAtlArray<CNorvoFilePath>& files)
{
    std::vector<std::string> result;
    for (size_t i = 0; i < files.GetCount(); ++i)
        result.push_back(str(files[i].GetFileName()));
    return result;
}

// Keeps full directory strings in array order, so vector comparisons also check the order
// ListSubDirectories and SortPaths produce.
std::vector<std::string> paths(const CAtlArray<CNorvoDirectoryPath>& dirs)
{
    std::vector<std::string> result;
    for (size_t i = 0; i < dirs.GetCount(); ++i)
        result.push_back(str(dirs[i].GetDirectoryPathString()));
    return result;
}

}  // namespace

// Each input must come out the same through both path classes and both Fix...ForPlatform helpers:
// backslashes become forward slashes and one trailing separator is dropped. A lone "/" becomes the
// empty string, which is why IsEmptyPath holds for it at the end, and "a//" loses only its last
// slash, leaving "a/".
TEST(PathRules, Normalisation)
{
    const struct {
        const char* input;
        const char* path;
    } cases[] = {
        {"D:\\dir\\file.txt", "D:/dir/file.txt"}, {"/tmp/", "/tmp"}, {"/", ""},
        {"a//", "a/"}, {"", ""}, {"\\\\server\\share\\", "//server/share"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(c.path, str(CNorvoFilePath(cs(c.input)).GetFilePathString()));
        EXPECT_EQ(c.path, str(CNorvoDirectoryPath(cs(c.input)).GetDirectoryPathString()));
        EXPECT_EQ(c.path, str(FixFilePathForPlatform(cs(c.input))));
        EXPECT_EQ(c.path, str(FixFolderPathForPlatform(cs(c.input))));
    }
    EXPECT_TRUE(CNorvoFilePath(cs("/")).IsEmptyPath());
}

// A path may keep a drive colon after a leading letter, while later colons and the characters < >
// ? * " | are removed by both fixers. The name fixer also removes the drive colon but keeps the
// backslash: "D:\\a:b|c" becomes "D\\abc" as a name and "D:\\abc" as a path, and fails both
// validity checks.
TEST(PathRules, CrossPlatformNames)
{
    const struct {
        const char* text;
        bool validName, validPath;
        const char* fixedName;
        const char* fixedPath;
    } cases[] = {
        {"plain.txt", true, true, "plain.txt", "plain.txt"},
        {"D:\\a", false, true, "D\\a", "D:\\a"},
        {"D:\\a:b", false, false, "D\\ab", "D:\\ab"},
        {"a:b", false, false, "ab", "ab"},
        {"D:\\a:b|c", false, false, "D\\abc", "D:\\abc"},
        {"x<y>z?*\"q", false, false, "xyzq", "xyzq"},
        {"a|b", false, false, "ab", "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.validName, FileNameIsValidForAllPlatforms(cs(c.text)));
        EXPECT_EQ(c.validPath, FilePathIsValidForAllPlatforms(cs(c.text)));
        CAtlString name = cs(c.text);
        FixFileNameInvalidCharacters(name);
        EXPECT_EQ(c.fixedName, str(name));
        CAtlString path = cs(c.text);
        FixFilePathInvalidCharacters(path);
        EXPECT_EQ(c.fixedPath, str(path));
    }
    // MakeNameLegal also strips both kinds of slash, so every character before "b.txt" here goes
    // and "ab.txt" remains.
    EXPECT_EQ("ab.txt", str(CNorvoFilePath::MakeNameLegal(cs("<a>:\"/\\|?*b.txt"))));
}

// When a drive specification appears after the start, the text from the letter before the later
// ":\\" onward is kept: "C:\\x\\D:\\y" gives "D:\\y" and "abcd:\\e" gives "d:\\e". By contrast
// "abc:\\e" and "abcde:x" are left as they are.
TEST(PathRules, SecondDriveSpecificationWins)
{
    const struct {
        const char* input;
        const char* result;
    } cases[] = {
        {"C:\\x\\D:\\y", "D:\\y"}, {"C:\\x", "C:\\x"}, {"abcd:\\e", "d:\\e"},
        {"abc:\\e", "abc:\\e"}, {"abcde:x", "abcde:x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        CAtlString path = cs(c.input);
        CleanupPathNameBecauseWindowsHasBugs(path);
        EXPECT_EQ(c.result, str(path));
    }
}

// Base name and extension split at the last dot of the file name only. A dot in a folder
// ("/a.b/c") gives no extension, "b.tar.gz" splits into "b.tar" and ".gz", and ".hidden" is all
// extension with an empty base. A file directly under the root gets an empty folder, in line with
// "/" normalising to empty.
TEST(NorvoFilePath, NameParts)
{
    const struct {
        const char* path;
        const char* name;
        const char* base;
        const char* ext;
        const char* folder;
    } cases[] = {
        {"/a.b/c", "c", "c", "", "/a.b"},
        {"/a/b.tar.gz", "b.tar.gz", "b.tar", ".gz", "/a"},
        {"/a/.hidden", ".hidden", "", ".hidden", "/a"},
        {"file", "file", "file", "", ""},
        {"/c.txt", "c.txt", "c", ".txt", ""},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const CNorvoFilePath path(cs(c.path));
        EXPECT_EQ(c.name, str(path.GetFileName()));
        EXPECT_EQ(c.base, str(path.GetBaseFileName()));
        EXPECT_EQ(c.ext, str(path.GetFileExtension()));
        EXPECT_EQ(c.folder, str(path.GetDirectoryPath().GetDirectoryPathString()));
    }
}

// RenameFileExtension replaces only the last extension, or appends one when there is none, and
// leaves dots in folder names alone: "/a/b.tar.gz" becomes "/a/b.tar.pdf".
TEST(NorvoFilePath, RenameExtension)
{
    const struct {
        const char* path;
        const char* result;
    } cases[] = {
        {"/a/b", "/a/b.pdf"}, {"/a/b.txt", "/a/b.pdf"}, {"/a.d/b", "/a.d/b.pdf"},
        {"/a/b.tar.gz", "/a/b.tar.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CNorvoFilePath path(cs(c.path));
        path.RenameFileExtension(L".pdf");
        EXPECT_EQ(c.result, str(path.GetFilePathString()));
    }
}

// IsEqualPath ignores letter case. The shortcut checks look at the file name's extension without
// regard to case, so ".URL" counts as a URL shortcut but not as a .lnk shortcut, and a folder
// named "x.url" does not count.
TEST(NorvoFilePath, EqualityShortcutsAndUrls)
{
    EXPECT_TRUE(CNorvoFilePath(cs("/A/File.TXT")).IsEqualPath(CNorvoFilePath(cs("/a/file.txt"))));
    EXPECT_FALSE(CNorvoFilePath(cs("/a/file")).IsEqualPath(CNorvoFilePath(cs("/a/file2"))));
    EXPECT_TRUE(CNorvoFilePath(cs("/x/Site.URL")).IsURLShortCut());
    EXPECT_FALSE(CNorvoFilePath(cs("/x/Site.URL")).IsShortCut());
    EXPECT_TRUE(CNorvoFilePath(cs("/x/app.lnk")).IsShortCut());
    EXPECT_FALSE(CNorvoFilePath(cs("/x.url/app")).IsURLShortCut());

    CNorvoFilePath path(cs("/unchanged"));
    EXPECT_TRUE(path.createFromFileURL(cs("file:///home/u/x")));
    EXPECT_EQ("/home/u/x", str(path.GetFilePathString()));
    EXPECT_TRUE(path.createFromFileURL(cs("see file://C:\\dir\\")));
    EXPECT_EQ("C:/dir", str(path.GetFilePathString()));
    EXPECT_TRUE(path.createFromFileURL(cs("file:///a%20b")));
    EXPECT_EQ("/a%20b", str(path.GetFilePathString()));  // no decoding
    EXPECT_FALSE(path.createFromFileURL(cs("http://host/x")));
    EXPECT_EQ("/a%20b", str(path.GetFilePathString()));
}

TEST(NorvoFilePath, MakeValidForCrossPlatform)
{
    const struct {
        const char* path;
        bool valid;
        const char* result;
    } cases[] = {
        {"/dir/a:b?.txt", false, "/dir/ab.txt"}, {"/dir/???", false, "/dir/x"},
        {"/dir/.cfg", true, "/dir/x.cfg"},        {"name", true, "/name"},
        {"/d:ir/ok", true, "/d:ir/ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CNorvoFilePath path(cs(c.path));
        EXPECT_EQ(c.valid, path.IsValidForCrossPlatform());
        path.MakeValidForCrossPlatform(L"x");
        EXPECT_EQ(c.result, str(path.GetFilePathString()));
    }
}

// What reaches the file system is UTF-8: the low byte of "é" or of U+0100
// would name another file, or cut the name at a NUL.
TEST(NorvoFilePath, NarrowFormsAreUtf8)
{
    // The expected narrow values are the UTF-8 encodings of the wide characters, for the whole
    // path, the file name and the folder alike.
    const CNorvoFilePath accented(L"/tmp/caf\u00e9/\u6587\u4ef6.txt");
    EXPECT_EQ("/tmp/caf\xC3\xA9/\xE6\x96\x87\xE4\xBB\xB6.txt", bytes(accented.GetFilePathStringA()));
    EXPECT_EQ("\xE6\x96\x87\xE4\xBB\xB6.txt", bytes(accented.GetFileNameA()));
    EXPECT_EQ("/tmp/caf\xC3\xA9", bytes(accented.GetDirectoryPath().GetDirectoryPathStringA()));
    EXPECT_EQ("/a\xC4\x80" "b", bytes(CNorvoFilePath(L"/a\u0100b").GetFilePathStringA()));
}

// Each entry is set up to hit one case: the 0444 file must report not writable, the 0755 script
// executable, and the folder a directory. A folder and a missing file both report size 0xFFFFFFFF
// and checksum 0, an empty file checksum 0, and a missing file still reports writable.
TEST(NorvoFilePath, FileSystemQueries)
{
    TempDir dir;
    writeFile(dir.file("abc.txt"), "abc");
    writeFile(dir.file("digits"), "123456789");
    writeFile(dir.file("empty"), "");
    writeFile(dir.file("readonly"), "x");
    ::chmod(dir.file("readonly").c_str(), 0444);
    writeFile(dir.file("tool"), "#!/bin/sh\n");
    ::chmod(dir.file("tool").c_str(), 0755);
    ::mkdir(dir.file("folder").c_str(), 0755);
    writeFile(dir.file("caf\xC3\xA9"), "12345");

    const struct {
        const char* name;
        bool exists, directory, executable, writable;
        unsigned int size;
        uint32_t crc;
    } cases[] = {
        {"abc.txt", true, false, false, true, 3, 0x2C17398Cu},
        {"digits", true, false, false, true, 9, 0x89A1897Fu},
        {"empty", true, false, false, true, 0, 0},
        {"readonly", true, false, false, false, 1, 0xC6BCF05Fu},
        {"tool", true, false, true, true, 10, 0xC3D93E72u},
        {"folder", true, true, false, true, 0xFFFFFFFFu, 0},
        {"missing", false, false, false, true, 0xFFFFFFFFu, 0},
        {"caf\xC3\xA9", true, false, false, true, 5, 0xFA8A0CDBu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CNorvoFilePath path(cs(dir.file(c.name)));
        EXPECT_EQ(c.exists, path.FileExists());
        EXPECT_EQ(c.directory, path.IsDirectory());
        EXPECT_EQ(c.executable, path.IsExecutable());
        EXPECT_EQ(c.writable, path.CanFileBeWrittenTo());
        EXPECT_EQ(c.size, path.GetFileSize());
        EXPECT_EQ(c.crc, path.GetFileChecksum());
    }
    // A default-constructed path is empty and never exists.
    EXPECT_FALSE(CNorvoFilePath().FileExists());
}

// The access time (first entry) is set to three days and 100 seconds ago and the modification time
// to now, so a result of 3 shows the age is taken from the access time and counted in whole days.
// The directory class gives the same age for the same entry, and a missing file gives 0.
TEST(NorvoFilePath, DaysOldCountsFromTheLastAccess)
{
    TempDir dir;
    writeFile(dir.file("old"), "x");
    const time_t now = ::time(nullptr);
    const struct timespec times[2] = {{now - 3 * 86400 - 100, 0}, {now, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, dir.file("old").c_str(), times, 0));
    EXPECT_EQ(3, CNorvoFilePath(cs(dir.file("old"))).GetNumberOfDaysOld());
    EXPECT_EQ(3, CNorvoDirectoryPath(cs(dir.file("old"))).GetNumberOfDaysOld());
    EXPECT_EQ(0, CNorvoFilePath(cs(dir.file("missing"))).GetNumberOfDaysOld());
}

// AddDirectoryToPath ignores an empty name and normalises backslashes and a trailing separator.
// RemoveLastSubdirectoryFromPath works on absolute paths, leaving "/a" empty, but returns false
// and changes nothing on a relative single name.
TEST(NorvoDirectoryPath, Building)
{
    CNorvoDirectoryPath path(cs("/a"));
    path.AddDirectoryToPath(L"");
    EXPECT_EQ("/a", str(path.GetDirectoryPathString()));
    path.AddDirectoryToPath(L"b\\c\\");
    EXPECT_EQ("/a/b/c", str(path.GetDirectoryPathString()));
    EXPECT_EQ("/a/b/c/f.txt", str(path.CreateFilePath(L"f.txt").GetFilePathString()));
    EXPECT_EQ("c", str(path.GetLastDirectoryName()));
    EXPECT_TRUE(path.RemoveLastSubdirectoryFromPath());
    EXPECT_EQ("/a/b", str(path.GetDirectoryPathString()));

    CNorvoDirectoryPath top(cs("/a"));
    EXPECT_TRUE(top.RemoveLastSubdirectoryFromPath());
    EXPECT_TRUE(top.IsEmptyPath());
    CNorvoDirectoryPath relative(cs("a"));
    EXPECT_FALSE(relative.RemoveLastSubdirectoryFromPath());
    EXPECT_EQ("a", str(relative.GetDirectoryPathString()));

    // Directory equality ignores case and a trailing slash, and CreateDirectoryPath normalises
    // backslashes like the constructor.
    EXPECT_TRUE(CNorvoDirectoryPath(cs("/X/y")).IsEqualPath(CNorvoDirectoryPath(cs("/x/Y/"))));
    EXPECT_EQ("/a/b", str(CNorvoDirectoryPath::CreateDirectoryPath(cs("\\a\\b\\")).GetDirectoryPathString()));

    CNorvoDirectoryPath drive(cs("D:\\a:b|c"));
    EXPECT_FALSE(drive.IsValidForCrossPlatform());
    drive.MakeValidForCrossPlatform();
    // Normalised to "D:/...", the colon is no drive colon any more.
    EXPECT_EQ("D/abc", str(drive.GetDirectoryPathString()));
    EXPECT_TRUE(drive.IsValidForCrossPlatform());
}

// IsSubdirectoryOf ignores case, counts a path as inside itself, and matches the parent only up to
// a folder boundary, so "/a/bc" is not inside "/a/b" and "/ab" not inside "/a". An empty path on
// either side never matches. The parent "a//" normalises to "a/", which already ends in a
// separator, and "a//b" counts as inside it.
TEST(NorvoDirectoryPath, IsSubdirectoryOfNeedsAFolderBoundary)
{
    const struct {
        const char* path;
        const char* parent;
        bool inside;
    } cases[] = {
        {"/A/B", "/a", true},     {"/a/b", "/a/b", true}, {"/a/bc", "/a/b", false},
        {"/a", "/a/b", false},    {"", "/a", false},      {"/a/b", "", false},
        {"/a/b/c", "/a", true},   {"/ab", "/a", false},   {"a//b", "a//", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.parent);
        EXPECT_EQ(c.inside,
                  CNorvoDirectoryPath(cs(c.path)).IsSubdirectoryOf(CNorvoDirectoryPath(cs(c.parent))));
    }
}

// DirectoryExists is true for any existing entry, files included, and false for an empty path.
// CreateTempFileNameInDirectory returns the plain base plus extension while that name is free;
// otherwise it returns a name starting "img(" with the same extension. Neither call creates a
// file.
TEST(NorvoDirectoryPath, ExistenceAndTempNames)
{
    TempDir dir;
    writeFile(dir.file("plain"), "x");
    EXPECT_TRUE(CNorvoDirectoryPath(cs(dir.path())).DirectoryExists());
    EXPECT_TRUE(CNorvoDirectoryPath(cs(dir.file("plain"))).DirectoryExists());  // any entry counts
    EXPECT_FALSE(CNorvoDirectoryPath(cs(dir.file("missing"))).DirectoryExists());
    EXPECT_FALSE(CNorvoDirectoryPath().DirectoryExists());
    EXPECT_TRUE(CNorvoDirectoryPath(cs(dir.path())).CanDirectoryBeWrittenTo());
    EXPECT_FALSE(CNorvoDirectoryPath(cs(dir.file("missing"))).CanDirectoryBeWrittenTo());

    const CNorvoDirectoryPath folder(cs(dir.path()));
    EXPECT_EQ(dir.file("img.png"), str(folder.CreateTempFileNameInDirectory(L"img", L".png").GetFilePathString()));
    writeFile(dir.file("img.png"), "");
    const std::string other = str(folder.CreateTempFileNameInDirectory(L"img", L".png").GetFilePathString());
    EXPECT_EQ(0u, other.find(dir.file("img(")));
    EXPECT_EQ(".png", other.substr(other.size() - 4));
    EXPECT_FALSE(norvotest::exists(other));

    // CreateUniqueSubDirectoryPath tries the bare name, then appends 1, 2 and so on, returning the
    // first that does not exist: with d and d1 present it gives d2. An empty parent gives an empty
    // path.
    const CNorvoDirectoryPath parent(cs(dir.path()));
    EXPECT_EQ(dir.file("d"), str(CNorvoDirectoryPath::CreateUniqueSubDirectoryPath(parent, L"d").GetDirectoryPathString()));
    ::mkdir(dir.file("d").c_str(), 0755);
    EXPECT_EQ(dir.file("d1"), str(CNorvoDirectoryPath::CreateUniqueSubDirectoryPath(parent, L"d").GetDirectoryPathString()));
    ::mkdir(dir.file("d1").c_str(), 0755);
    EXPECT_EQ(dir.file("d2"), str(CNorvoDirectoryPath::CreateUniqueSubDirectoryPath(parent, L"d").GetDirectoryPathString()));
    EXPECT_TRUE(CNorvoDirectoryPath::CreateUniqueSubDirectoryPath(CNorvoDirectoryPath(), L"d").IsEmptyPath());
}

// FindFilesInDirectory appends to the array and keeps earlier entries. With "*.txt" it lists
// regular files and a symlink to one, but not the dot-file, not the folder named "folder.txt" and
// not the dangling link. Order is not fixed, hence the set comparison, while the count of four
// rules out duplicates.
TEST(NorvoDirectoryPath, FindFilesInDirectory)
{
    TempDir dir;
    for (const char* name : {"a.txt", "b.txt", "c.doc", ".hidden.txt", "caf\xC3\xA9.txt"})
        writeFile(dir.file(name), "x");
    ::mkdir(dir.file("folder.txt").c_str(), 0755);
    ::symlink(dir.file("a.txt").c_str(), dir.file("link.txt").c_str());
    ::symlink(dir.file("nowhere").c_str(), dir.file("dangling.txt").c_str());

    CAtlArray<CNorvoFilePath> files;
    files.Add(CNorvoFilePath(L"/earlier/entry"));
    CNorvoDirectoryPath(cs(dir.path())).FindFilesInDirectory(L"*.txt", files);
    ASSERT_GE(files.GetCount(), 1u);
    EXPECT_EQ("/earlier/entry", str(files[0].GetFilePathString()));
    std::vector<std::string> found = names(files);
    found.erase(found.begin());
    EXPECT_EQ((std::set<std::string>{"a.txt", "b.txt", "caf\xC3\xA9.txt", "link.txt"}),
              std::set<std::string>(found.begin(), found.end()));
    EXPECT_EQ(4u, found.size());
    // Each result carries its full path, so its folder rebuilds the TempDir path.
    EXPECT_EQ(dir.file("a.txt"), str(files[1].GetDirectoryPath().CreateFilePath(L"a.txt").GetFilePathString()));

    CAtlArray<CNorvoFilePath> none;
    // Listing a missing folder adds nothing and does not fail.
    CNorvoDirectoryPath(cs(dir.file("missing"))).FindFilesInDirectory(L"*", none);
    EXPECT_EQ(0u, none.GetCount());
}

// A name that is not valid UTF-8 cannot be named by a wide path: it is
// skipped, never listed shortened to the name of another file.
TEST(NorvoDirectoryPath, ListingsSkipNamesThatAreNotUtf8)
{
    TempDir dir;
    writeFile(dir.file("abc\xFF.txt"), "x");
    writeFile(dir.file("abc"), "keep");
    ::mkdir(dir.file("sub\xFE").c_str(), 0755);
    ::mkdir(dir.file("sub").c_str(), 0755);

    CAtlArray<CNorvoFilePath> files;
    CNorvoDirectoryPath(cs(dir.path())).FindFilesInDirectory(L"*", files);
    EXPECT_EQ(std::vector<std::string>{"abc"}, names(files));

    CAtlArray<CNorvoDirectoryPath> dirs;
    CNorvoDirectoryPath(cs(dir.path())).ListSubDirectories(L"*", dirs, true);
    EXPECT_EQ(std::vector<std::string>{dir.file("sub")}, paths(dirs));
}

// With its last argument true, ListSubDirectories walks recursively and skips hidden folders and
// files. The symlink to ".." is listed as m/zeta/up, but nothing below it appears, so the walk
// does not follow it. Results are appended to the existing entry and the whole array is then
// sorted by last folder name: alpha, b, before, c, m, up, zeta.
TEST(NorvoDirectoryPath, ListSubDirectories)
{
    TempDir dir;
    for (const char* name : {"m", "m/zeta", "m/zeta/alpha", "b", "b/c", ".hidden", ".hidden/x"})
        ASSERT_EQ(0, ::mkdir(dir.file(name).c_str(), 0755));
    writeFile(dir.file("m/file"), "");
    // A link back to an ancestor must not make the walk endless.
    ASSERT_EQ(0, ::symlink("..", dir.file("m/zeta/up").c_str()));

    CAtlArray<CNorvoDirectoryPath> dirs;
    dirs.Add(CNorvoDirectoryPath(L"/q/before"));
    CNorvoDirectoryPath(cs(dir.path())).ListSubDirectories(L"*", dirs, true);
    // Sorted by last folder name, the entry that was there included.
    EXPECT_EQ((std::vector<std::string>{dir.file("m/zeta/alpha"), dir.file("b"), "/q/before",
                                        dir.file("b/c"), dir.file("m"), dir.file("m/zeta/up"),
                                        dir.file("m/zeta")}),
              paths(dirs));

    // Without recursion only the direct children b and m are listed, still sorted.
    CAtlArray<CNorvoDirectoryPath> direct;
    CNorvoDirectoryPath(cs(dir.path())).ListSubDirectories(L"*", direct, false);
    EXPECT_EQ((std::vector<std::string>{dir.file("b"), dir.file("m")}), paths(direct));

    // The pattern is tested against each folder's own name at every level, and the walk still
    // descends into folders that fail it: alpha is found under m/zeta although neither m nor zeta
    // matches "[a-c]*".
    CAtlArray<CNorvoDirectoryPath> matching;
    CNorvoDirectoryPath(cs(dir.path())).ListSubDirectories(L"[a-c]*", matching, true);
    EXPECT_EQ((std::vector<std::string>{dir.file("m/zeta/alpha"), dir.file("b"), dir.file("b/c")}),
              paths(matching));
}

// SortPaths compares last folder names by character code, so upper-case names sort first: B, C, a,
// b.
TEST(NorvoDirectoryPath, SortPathsByLastName)
{
    CAtlArray<CNorvoDirectoryPath> dirs;
    for (const wchar_t* p : {L"/x/b", L"/a/C", L"/z/a", L"/m/B"})
        dirs.Add(CNorvoDirectoryPath(p));
    CNorvoDirectoryPath::SortPaths(dirs);
    EXPECT_EQ((std::vector<std::string>{"/m/B", "/a/C", "/z/a", "/x/b"}), paths(dirs));
}

// The temporary folders live under the real "/tmp": a child with a private
// /tmp, as nobody.
TEST(NorvoDirectoryPath, TemporaryFolders)
{
    // The first lambda prepares the private /tmp before the second runs as nobody; each check
    // returns its own code so a failure shows which one broke.
    const int code = norvotest::runInPrivateTmpAsNobody([] {}, [] {
        auto is = [](const CNorvoDirectoryPath& path, const char* expected) {
            return str(path.GetDirectoryPathString()) == expected;
        };
        // The temporary base is the account folder under /tmp, and the other folders are fixed
        // levels below it.
        if (!is(CNorvoDirectoryPath::GetTempDirectoryPath(), "/tmp/nobody"))
            return 1;
        if (!is(CNorvoDirectoryPath::GetNORVODirectoryPath(), "/tmp/nobody/NORVO Technologies"))
            return 2;
        if (!is(CNorvoDirectoryPath::GetQuilloTempDirectoryPath(),
                "/tmp/nobody/NORVO Technologies/NORVO Quillo"))
            return 3;
        // Outside student mode the application name is used with its case as given.
        if (!is(CNorvoDirectoryPath::GetApplicationTempFileDirectoryPath(L"nOrVo qUiLLo"),
                "/tmp/nobody/NORVO Technologies/nOrVo qUiLLo/TempFiles"))
            return 4;
        // Student mode is shared state set through CQuilloEditionHelper: it redirects the Quillo
        // temp folder and the same application name, whatever its case, to the SE folder, but not
        // an unrelated name like "Other". It is switched off again before the later checks.
        CQuilloEditionHelper::SetQuilloStudentMode(true);
        if (!is(CNorvoDirectoryPath::GetQuilloTempDirectoryPath(),
                "/tmp/nobody/NORVO Technologies/NORVO Quillo SE"))
            return 5;
        if (!is(CNorvoDirectoryPath::GetApplicationTempFileDirectoryPath(L"nOrVo qUiLLo"),
                "/tmp/nobody/NORVO Technologies/NORVO Quillo SE/TempFiles"))
            return 6;
        if (!is(CNorvoDirectoryPath::GetApplicationTempFileDirectoryPath(L"Other"),
                "/tmp/nobody/NORVO Technologies/Other/TempFiles"))
            return 7;
        CQuilloEditionHelper::SetQuilloStudentMode(false);
        // Only the account folder is created.
        if (norvotest::exists("/tmp/nobody/NORVO Technologies"))
            return 8;
        // With an empty base name CreateTempFileName falls back to QLOTemp in the temp file
        // folder. Once SetTempFileDirectoryPath has been called, both GetTempFileDirectoryPath and
        // new temp names use that folder, as the "/tmp/own" checks show.
        if (str(CNorvoFilePath::CreateTempFileName(L".png", L"").GetFilePathString())
            != "/tmp/nobody/QLOTemp.png")
            return 9;
        if (!is(CNorvoDirectoryPath::GetTempFileDirectoryPath(), "/tmp/nobody"))
            return 10;
        CNorvoDirectoryPath own(L"/tmp/own");
        CNorvoDirectoryPath::SetTempFileDirectoryPath(own);
        if (!is(CNorvoDirectoryPath::GetTempFileDirectoryPath(), "/tmp/own"))
            return 11;
        if (str(CNorvoFilePath::CreateTempFileName(L".bmp", L"shot").GetFilePathString())
            != "/tmp/own/shot.bmp")
            return 12;
        return 0;
    });
    // Where no private mount namespace can be made, the helper returns kNoPrivateTmp and the test
    // is skipped rather than failed.
    if (code == norvotest::kNoPrivateTmp)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(0, code);
}

// When the account folder cannot be trusted, nothing is derived from an
// empty base: no "/NORVO Technologies/..." at the root.
TEST(NorvoDirectoryPath, TemporaryFoldersStayEmptyWithoutABase)
{
    // /tmp/nobody is made a symlink to a folder that does not exist before the body runs. Every
    // temp folder and temp name must then come back empty, and the link target must not be
    // created.
    const int code = norvotest::runInPrivateTmpAsNobody(
        [] { ::symlink("/tmp/elsewhere", "/tmp/nobody"); },
        [] {
            if (!CNorvoDirectoryPath::GetTempDirectoryPath().IsEmptyPath())
                return 1;
            if (!CNorvoDirectoryPath::GetNORVODirectoryPath().IsEmptyPath())
                return 2;
            if (!CNorvoDirectoryPath::GetQuilloTempDirectoryPath().IsEmptyPath())
                return 3;
            if (!CNorvoDirectoryPath::GetApplicationTempFileDirectoryPath(L"App").IsEmptyPath())
                return 4;
            if (!CNorvoFilePath::CreateTempFileName(L".png", L"x").IsEmptyPath())
                return 5;
            return norvotest::exists("/tmp/elsewhere") ? 6 : 0;
        });
    if (code == norvotest::kNoPrivateTmp)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(0, code);
}

// Writability as another user sees it (CI runs as root, who may write
// anywhere): a child dropped to nobody.
TEST(NorvoDirectoryPath, CanDirectoryBeWrittenToAsNobody)
{
    // Dropping to nobody needs root, so the test is skipped for other users.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to nobody";
    // The TempDir is 0755, so nobody can enter it but not write to it. "open" is chmod'ed to 0777
    // after mkdir because the umask can clear bits at creation, and "closed" is 0555.
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    ::mkdir(dir.file("open").c_str(), 0777);
    ::chmod(dir.file("open").c_str(), 0777);
    ::mkdir(dir.file("closed").c_str(), 0555);
    // The body passes only when "open" is writable and both "closed" and the TempDir itself are
    // not, judged as the child process's user.
    const int code = norvotest::runInChild([&] {
        if (!CNorvoDirectoryPath(cs(dir.file("open"))).CanDirectoryBeWrittenTo())
            return 1;
        if (CNorvoDirectoryPath(cs(dir.file("closed"))).CanDirectoryBeWrittenTo())
            return 2;
        return CNorvoDirectoryPath(cs(dir.path())).CanDirectoryBeWrittenTo() ? 3 : 0;
    }, 60, true);
    EXPECT_EQ(0, code);
}
