/*
 * Tests a Shlwapi-style path layer on forward-slash paths: extension lookup, removal and renaming,
 * trailing separators, file-spec stripping, file-name lookup, appending, canonicalizing and
 * file-system queries. Most tests are tables whose rows are copied into a heap PathBuffer, passed
 * to the function under test, then checked by return value and by the rewritten buffer, with
 * SCOPED_TRACE naming the failing row. Edge rows at the 260-character limit check that a result
 * which would not fit fails and leaves the input unchanged. The file-system queries run against a
 * TempDir of planted files, modes and a dangling link.
 */
#include "portability/Shlwapi.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using norvotest::TempDir;

namespace {

// A buffer of exactly MAX_PATH characters on the heap, so that the
// sanitizer sees any write past its end.
struct PathBuffer {
    // The text plus its NUL must fit in size characters; a larger size lets a test hold a path
    // that already fills MAX_PATH.
    explicit PathBuffer(const std::wstring& text, size_t size = MAX_PATH)
        : data(new wchar_t[size])
    {
        // Copies the terminator too, so each function sees a NUL-terminated path; characters past
        // it stay uninitialised.
        std::wmemcpy(data.get(), text.c_str(), text.size() + 1);
    }
    // Reads up to the first NUL, so a path shortened in place reads back as the shorter string.
    std::wstring str() const { return data.get(); }
    std::unique_ptr<wchar_t[]> data;
};

// Gives the UTF-8 form used for trace labels and for the narrow ...A variants.
std::string narrow(const std::wstring& text)
{
    return norvotest::utf8(text);
}

}  // namespace

TEST(Shlwapi, ExtensionIndex)
{
    // The index is of the last '.' in the final component, or -1 when that component has none:
    // "a.b/c" gives -1 because its only dot lies before the slash, ".hidden" gives 0 and
    // "archive.tar.gz" gives 11.
    const struct {
        const wchar_t* path;
        int index;
    } cases[] = {
        {L"a/b.c", 3}, {L"a.b/c", -1}, {L"a.", 1}, {L"", -1}, {L"archive.tar.gz", 11},
        {L"/dir.d/file", -1}, {L".hidden", 0}, {L"a\\b.c", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        EXPECT_EQ(c.index, GetExtensionIndex(c.path));
        // Every row is ASCII, so the byte index of the narrow variant equals the character index.
        EXPECT_EQ(c.index, GetExtensionIndexA(narrow(c.path).c_str()));
        // The extension is found as a pointer into the same string at its dot, or nullptr when
        // there is none.
        const wchar_t* found = PathFindExtension(c.path);
        if (c.index < 0) {
            EXPECT_EQ(nullptr, found);
        } else {
            EXPECT_EQ(c.path + c.index, found);
        }
    }
    EXPECT_EQ(-1, GetExtensionIndex(nullptr));
}

TEST(Shlwapi, RemoveAndRenameExtension)
{
    PathBuffer path(L"/x/archive.tar.gz");
    // Only the last extension goes, and the result is the old dot's index: "/x/archive.tar" is 14
    // characters long.
    EXPECT_EQ(14, PathRemoveExtension(path.data.get()));
    EXPECT_EQ(L"/x/archive.tar", path.str());

    PathBuffer none(L"/dir.d/file");
    // Without an extension the call returns -1 and leaves the buffer untouched.
    EXPECT_EQ(-1, PathRemoveExtension(none.data.get()));
    EXPECT_EQ(L"/dir.d/file", none.str());

    char bytes[] = "a.b/c.d";
    EXPECT_EQ(5, PathRemoveExtensionA(bytes));
    EXPECT_STREQ("a.b/c", bytes);

    // A leading dot in the new extension is kept (".doc" gives "x..doc"), and a path with no
    // extension fails unchanged.
    const struct {
        const wchar_t* path;
        const wchar_t* ext;
        bool ok;
        const wchar_t* result;
    } cases[] = {
        {L"x.txt", L"doc", true, L"x.doc"},
        {L"x.txt", L".doc", true, L"x..doc"},
        {L"dir/x.tar.gz", L"zip", true, L"dir/x.tar.zip"},
        {L"noext", L"doc", false, L"noext"},
        {L"a.b/c", L"doc", false, L"a.b/c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        PathBuffer buffer(c.path);
        EXPECT_EQ(c.ok, PathRenameExtension(buffer.data.get(), c.ext) != FALSE);
        EXPECT_EQ(c.result, buffer.str());
    }
}

TEST(Shlwapi, RenameExtensionNeverPassesTheBuffer)
{
    // index + ext + "." + NUL must fit in MAX_PATH.
    for (size_t stem : {250u, 254u, 255u, 257u}) {
        SCOPED_TRACE(stem);
        PathBuffer buffer(std::wstring(stem, L'a') + L".t");
        // The stem plus ".docx" plus NUL needs stem + 6 characters: 254 gives 260 and fits, 255
        // gives 261 and does not.
        const bool fits = stem + 4 + 2 <= MAX_PATH;
        EXPECT_EQ(fits, PathRenameExtension(buffer.data.get(), L"docx") != FALSE);
        // A refused rename leaves the old ".t" in place.
        EXPECT_EQ(std::wstring(stem, L'a') + (fits ? L".docx" : L".t"), buffer.str());
    }
}

TEST(Shlwapi, Backslashes)
{
    // A '/' is appended unless the path already ends with one, and a backslash counts as an
    // ordinary character; removal strips the whole trailing run of slashes but keeps a lone root
    // ("///" gives "/").
    const struct {
        const wchar_t* path;
        const wchar_t* added;
        const wchar_t* removed;
    } cases[] = {
        {L"", L"/", L""},          {L"/", L"/", L"/"},     {L"a", L"a/", L"a"},
        {L"a//", L"a//", L"a"},    {L"///", L"///", L"/"}, {L"/a/b/", L"/a/b/", L"/a/b"},
        {L"a\\", L"a\\/", L"a\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        PathBuffer add(c.path);
        EXPECT_EQ(add.data.get(), PathAddBackslash(add.data.get()));
        EXPECT_EQ(c.added, add.str());

        PathBuffer remove(c.path);
        wchar_t* end = PathRemoveBackslash(remove.data.get());
        EXPECT_EQ(c.removed, remove.str());
        // The returned pointer is the new terminator of the shortened path.
        EXPECT_EQ(remove.data.get() + remove.str().size(), end);
    }
}

TEST(Shlwapi, RemoveFileSpec)
{
    // The rows show a trailing run of slashes removed as a whole ("a//" gives "a", "//" gives ""),
    // otherwise the text from the last slash on ("/a/b//c" gives "/a/b/"); the root is not kept
    // ("/a" gives ""), and only the empty path fails.
    const struct {
        const wchar_t* path;
        bool ok;
        const wchar_t* result;
    } cases[] = {
        {L"/a/b", true, L"/a"}, {L"/a", true, L""},       {L"/a/b/", true, L"/a/b"},
        {L"abc", true, L""},    {L"//", true, L""},       {L"", false, L""},
        {L"a//", true, L"a"},   {L"/a/b//c", true, L"/a/b/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        PathBuffer buffer(c.path);
        EXPECT_EQ(c.ok, PathRemoveFileSpec(buffer.data.get()) != FALSE);
        EXPECT_EQ(c.result, buffer.str());
    }
}

TEST(Shlwapi, FindFileName)
{
    // Trailing slashes belong to the last component ("/a/b/" gives "b/"), and "//" gives "/".
    const struct {
        const wchar_t* path;
        const wchar_t* name;
    } cases[] = {
        {L"abc", L"abc"}, {L"/abc", L"abc"}, {L"/a/b/", L"b/"}, {L"/a/b//", L"b//"},
        {L"abc/", L"abc/"}, {L"", L""}, {L"/", L""}, {L"//", L"/"}, {L"a/b", L"b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        const wchar_t* name = PathFindFileName(c.path);
        EXPECT_EQ(std::wstring(c.name), name);
        EXPECT_GE(name, c.path);
    }
    EXPECT_EQ(nullptr, PathFindFileNameA("/a/b"));
}

TEST(Shlwapi, Append)
{
    // A '/' is inserted only when neither side supplies one, so "a/" plus "/b" keeps both; an
    // empty or null addition still ends the path with '/'.
    const struct {
        const wchar_t* path;
        const wchar_t* more;
        const wchar_t* result;
    } cases[] = {
        {L"a", L"b", L"a/b"}, {L"a/", L"/b", L"a//b"}, {L"a/", L"b", L"a/b"},
        {L"a", L"/b", L"a/b"}, {L"", L"b", L"/b"},     {L"a", L"", L"a/"},
        {L"a", nullptr, L"a/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        PathBuffer buffer(c.path);
        EXPECT_TRUE(PathAppend(buffer.data.get(), c.more));
        EXPECT_EQ(c.result, buffer.str());
    }
}

// The rows at the edge of the 260-character buffer: a result that does not
// fit leaves the path as it was and reports failure.
TEST(Shlwapi, AppendAndAddBackslashStayInsideTheBuffer)
{
    // With a 200-character path, 200 + "/" + 58 is 259 and fits with its NUL; 59 would make 260
    // and leave no room.
    static const std::wstring fitting(58, L'm');
    static const std::wstring overflowing(59, L'm');
    const struct {
        size_t length;
        const wchar_t* more;
        bool fits;
    } appendRows[] = {
        {257, L"x", true},   // 257 + "/" + "x" = 259
        {258, L"x", false},  // 260 characters and no room for the NUL
        {257, L"/x", true},  // no separator needed
        {258, L"/x", false},
        {259, L"", false},
        {259, L"/", false},
        {200, fitting.c_str(), true},
        {200, overflowing.c_str(), false},
    };
    for (const auto& row : appendRows) {
        SCOPED_TRACE(row.length);
        const std::wstring original(row.length, L'p');
        PathBuffer buffer(original);
        EXPECT_EQ(row.fits, PathAppend(buffer.data.get(), row.more) != FALSE);
        if (row.fits) {
            // A success must still leave space for the NUL inside the 260-character buffer.
            EXPECT_LE(buffer.str().size(), MAX_PATH - 1u);
        } else {
            EXPECT_EQ(original, buffer.str());
        }
    }

    // A path that already holds 260 characters is refused unread beyond it.
    PathBuffer tooLong(std::wstring(260, L'p'), 261);
    EXPECT_FALSE(PathAppend(tooLong.data.get(), L"x"));

    // Adding '/' to 258 characters makes 259 plus NUL, exactly 260; 259 characters would need 261,
    // so the call returns nullptr and keeps the path.
    const struct {
        std::wstring path;
        bool fits;
    } addRows[] = {
        {std::wstring(258, L'p'), true},
        {std::wstring(259, L'p'), false},
        {std::wstring(258, L'p') + L"/", true},  // already ends with "/"
    };
    for (const auto& row : addRows) {
        SCOPED_TRACE(row.path.size());
        PathBuffer buffer(row.path);
        wchar_t* result = PathAddBackslash(buffer.data.get());
        if (row.fits) {
            EXPECT_EQ(buffer.data.get(), result);
            EXPECT_EQ(L'/', buffer.str().back());
        } else {
            EXPECT_EQ(nullptr, result);
            EXPECT_EQ(row.path, buffer.str());
        }
    }
}

TEST(Shlwapi, Canonicalize)
{
    const struct {
        const wchar_t* source;
        // "." and ".." components are folded, leading "." or ".." of a relative path are kept, and
        // doubled slashes stay as they are.
        const wchar_t* result;
    } cases[] = {
        {L"/a/b/../c", L"/a/c"}, {L"/a/./b/", L"/a/b/"}, {L"../x", L"../x"},
        {L"a/../../b", L"/b"},   {L"./x", L"./x"},       {L"/a/b/..", L"/a"},
        {L"a//b", L"a//b"},      {L"/", L"/"},           {L"a", L"a"},
        {L"/a/b/c/../../d", L"/a/d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.source));
        // The destination starts filled so that a failed call shows as unchanged text.
        PathBuffer dst(L"unchanged");
        EXPECT_TRUE(PathCanonicalize(dst.data.get(), c.source));
        EXPECT_EQ(c.result, dst.str());
    }
    PathBuffer dst(L"unchanged");
    EXPECT_FALSE(PathCanonicalize(dst.data.get(), L""));
    EXPECT_EQ(L"unchanged", dst.str());
}

TEST(Shlwapi, FileSystemQueries)
{
    TempDir dir;
    norvotest::writeFile(dir.file("script"), "#!/bin/sh\n");
    ::chmod(dir.file("script").c_str(), 0755);
    norvotest::writeFile(dir.file("data.txt"), "x");
    ::chmod(dir.file("data.txt").c_str(), 0644);
    ::mkdir(dir.file("sub").c_str(), 0755);
    ::symlink("nowhere", dir.file("dangling").c_str());
    norvotest::writeFile(dir.file("caf\xC3\xA9"), "x");
    norvotest::writeFile(dir.file("\xE6\x96\x87\xE4\xBB\xB6"), "x");

    // The directory counts as executable as well, a dangling link counts as missing, and the
    // non-ASCII names check that wide paths reach the disk as the UTF-8 bytes written here.
    const struct {
        const char* name;
        bool exists, directory, exe;
    } cases[] = {
        {"script", true, false, true},   {"data.txt", true, false, false},
        {"sub", true, true, true},       {"missing", false, false, false},
        {"dangling", false, false, false},
        {"caf\xC3\xA9", true, false, false},
        {"\xE6\x96\x87\xE4\xBB\xB6", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = dir.wfile(c.name);
        EXPECT_EQ(c.exists, PathFileExists(path.c_str()) != FALSE);
        EXPECT_EQ(c.directory, PathIsDirectory(path.c_str()) != FALSE);
        EXPECT_EQ(c.exe, PathIsExe(path.c_str()) != FALSE);
    }
}
