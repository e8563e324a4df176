/*
 * Exercises CDirectoryManipulator's create, remove, pattern removal, recursive removal and
 * recursive copy or move against real folders on disk. Each test works inside the fixture's
 * TempDir: at() turns a relative name into a CNorvoDirectoryPath, and mkdirs() and the norvotest
 * helpers build and inspect the tree with plain POSIX and std::filesystem calls. The entries()
 * helper lists a folder's direct names so a test can prove that nothing was added.
 */
#include "portability/CDirectoryManipulator.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using norvotest::TempDir;
using norvotest::exists;
using norvotest::permissions;
using norvotest::readFile;
using norvotest::writeFile;

namespace {

class DirectoryManipulatorTest : public ::testing::Test
{
protected:
    // The name may hold slashes and need not exist yet; it is joined under the temporary folder
    // and wrapped as the path type the manipulator takes.
    CNorvoDirectoryPath at(const std::string& name) const
    {
        return CNorvoDirectoryPath(CAtlString(dir.file(name).c_str()));
    }
    // Each folder is made with a single non-recursive mkdir, so parents must come earlier in the
    // list; a failing ASSERT here returns only from this helper, not from the test.
    void mkdirs(std::initializer_list<const char*> names, mode_t mode = 0755)
    {
        for (const char* name : names)
            ASSERT_EQ(0, ::mkdir(dir.file(name).c_str(), mode)) << name;
    }
    TempDir dir;
};

// Returns bare names, dot-files included; directory_iterator never yields . or .., and it throws
// if the folder is missing.
std::set<std::string> entries(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

}  // namespace

TEST_F(DirectoryManipulatorTest, CreateDirectoryMakesTheParents)
{
    // Neither x nor x/y exists beforehand, so success here means the missing parents were made
    // along the way.
    EXPECT_TRUE(CDirectoryManipulator::CreateDirectory(at("x/y/z")));
    struct stat info;
    ASSERT_EQ(0, ::stat(dir.file("x/y/z").c_str(), &info));
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_TRUE(CDirectoryManipulator::CreateDirectory(at("x/y/z")));  // exists already
    // The non-ASCII UTF-8 bytes pass through CAtlString and must reach the disk unchanged, as the
    // exists check on the same bytes shows.
    EXPECT_TRUE(CDirectoryManipulator::CreateDirectory(at("caf\xC3\xA9/\xE6\x96\x87")));
    EXPECT_TRUE(exists(dir.file("caf\xC3\xA9/\xE6\x96\x87")));
}

TEST_F(DirectoryManipulatorTest, CreateDirectoryFailsOverAPlainFile)
{
    writeFile(dir.file("plain"), "x");
    // Both the file's own path and a path beneath it fail, and the file's content is left alone.
    EXPECT_FALSE(CDirectoryManipulator::CreateDirectory(at("plain")));
    EXPECT_FALSE(CDirectoryManipulator::CreateDirectory(at("plain/below")));
    EXPECT_EQ("x", readFile(dir.file("plain")));
}

TEST_F(DirectoryManipulatorTest, RemoveDirectory)
{
    mkdirs({"empty", "full"});
    writeFile(dir.file("full/f"), "");
    // A folder that does not exist counts as already removed.
    EXPECT_TRUE(CDirectoryManipulator::RemoveDirectory(at("missing")));
    EXPECT_TRUE(CDirectoryManipulator::RemoveDirectory(at("empty")));
    EXPECT_FALSE(exists(dir.file("empty")));
    // Removal is not recursive: a folder with a file in it fails and keeps the file.
    EXPECT_FALSE(CDirectoryManipulator::RemoveDirectory(at("full")));
    EXPECT_TRUE(exists(dir.file("full/f")));
}

TEST_F(DirectoryManipulatorTest, RemoveFilesFromDirectoryByPattern)
{
    mkdirs({"sub.tmp"});
    for (const char* name : {"a.tmp", "b.tmp", "keep.txt", ".hidden.tmp"})
        writeFile(dir.file(name), "x");
    ::chmod(dir.file("b.tmp").c_str(), 0444);
    // Only plain files that match and are not hidden go: sub.tmp matches but is a folder,
    // .hidden.tmp matches but starts with a dot, and the read-only b.tmp is still removed.
    EXPECT_TRUE(CDirectoryManipulator::RemoveFilesFromDirectory(CNorvoDirectoryPath(CAtlString(dir.path().c_str())), L"*.tmp"));
    EXPECT_FALSE(exists(dir.file("a.tmp")));
    EXPECT_FALSE(exists(dir.file("b.tmp")));
    EXPECT_TRUE(exists(dir.file("keep.txt")));
    EXPECT_TRUE(exists(dir.file(".hidden.tmp")));
    EXPECT_TRUE(exists(dir.file("sub.tmp")));
}

TEST_F(DirectoryManipulatorTest, RemoveDirectoryAndContents)
{
    mkdirs({"tree", "tree/a", "tree/a/b", "tree/c"});
    for (const char* name : {"tree/f", "tree/a/g", "tree/a/b/h", "tree/c/i"})
        writeFile(dir.file(name), "x");
    ::chmod(dir.file("tree/a/g").c_str(), 0444);
    // The read-only tree/a/g does not stop the recursive removal.
    EXPECT_TRUE(CDirectoryManipulator::RemoveDirectoryAndContents(at("tree")));
    EXPECT_FALSE(exists(dir.file("tree")));

    // Hidden entries stay, and so does their folder.
    mkdirs({"hidden", "hidden/sub"});
    writeFile(dir.file("hidden/.keep"), "x");
    writeFile(dir.file("hidden/sub/f"), "x");
    // The hidden .keep stays, so the folder cannot go and the result is false, yet the ordinary
    // subfolder beside it is removed entirely.
    EXPECT_FALSE(CDirectoryManipulator::RemoveDirectoryAndContents(at("hidden")));
    EXPECT_TRUE(exists(dir.file("hidden/.keep")));
    EXPECT_FALSE(exists(dir.file("hidden/sub")));

    // As with RemoveDirectory, a missing folder reports success.
    EXPECT_TRUE(CDirectoryManipulator::RemoveDirectoryAndContents(at("missing")));
}

// The walk never follows a link: the link goes, and the outside folder keeps
// its files, its folders and every mode.
TEST_F(DirectoryManipulatorTest, RecursiveRemovalNeverFollowsLinks)
{
    mkdirs({"outside", "outside/deep", "tree", "tree/sub"});
    writeFile(dir.file("outside/file"), "outside");
    writeFile(dir.file("outside/readonly"), "outside");
    writeFile(dir.file("outside/deep/x"), "outside");
    ::chmod(dir.file("outside/readonly").c_str(), 0444);
    ::chmod(dir.file("outside/deep").c_str(), 0555);
    // Links to a folder sit at two depths, beside a link to a file and one that points nowhere.
    ASSERT_EQ(0, ::symlink(dir.file("outside").c_str(), dir.file("tree/dirlink").c_str()));
    ASSERT_EQ(0, ::symlink(dir.file("outside").c_str(), dir.file("tree/sub/deeplink").c_str()));
    ASSERT_EQ(0, ::symlink(dir.file("outside/readonly").c_str(), dir.file("tree/filelink").c_str()));
    ASSERT_EQ(0, ::symlink(dir.file("nowhere").c_str(), dir.file("tree/dangling").c_str()));

    EXPECT_TRUE(CDirectoryManipulator::RemoveDirectoryAndContents(at("tree")));
    EXPECT_FALSE(exists(dir.file("tree")));

    EXPECT_EQ("outside", readFile(dir.file("outside/file")));
    EXPECT_EQ("outside", readFile(dir.file("outside/readonly")));
    EXPECT_EQ("outside", readFile(dir.file("outside/deep/x")));
    // The modes are checked because a walk that changed modes in order to delete could reach these
    // targets through the links.
    EXPECT_EQ(0444u, permissions(dir.file("outside/readonly")));
    EXPECT_EQ(0555u, permissions(dir.file("outside/deep")));

    // A folder that is itself a link is not emptied through it.
    ASSERT_EQ(0, ::symlink(dir.file("outside").c_str(), dir.file("toplink").c_str()));
    // The path itself is a link to a folder, so the call fails instead of emptying outside.
    EXPECT_FALSE(CDirectoryManipulator::RemoveDirectoryAndContents(at("toplink")));
    EXPECT_EQ("outside", readFile(dir.file("outside/file")));
}

// A name that is not valid UTF-8 is not touched (it cannot be named), so
// its folder stays.
TEST_F(DirectoryManipulatorTest, RemovalLeavesNamesThatAreNotUtf8)
{
    mkdirs({"tree"});
    writeFile(dir.file("tree/abc\xFF.txt"), "x");
    writeFile(dir.file("tree/abc"), "x");
    // The false result comes from the undecodable name that stays, while abc, which shares its
    // first bytes, is removed as usual.
    EXPECT_FALSE(CDirectoryManipulator::RemoveDirectoryAndContents(at("tree")));
    EXPECT_TRUE(exists(dir.file("tree/abc\xFF.txt")));
    EXPECT_FALSE(exists(dir.file("tree/abc")));
}

TEST_F(DirectoryManipulatorTest, RecursivelyCopyDirectory)
{
    mkdirs({"src", "src/a", "src/a/b", "src/.hidden"});
    writeFile(dir.file("src/f"), "F");
    writeFile(dir.file("src/a/g"), "G");
    writeFile(dir.file("src/a/b/h"), "H");
    writeFile(dir.file("src/.dot"), "D");
    ASSERT_EQ(0, ::symlink("..", dir.file("src/a/up").c_str()));  // a cycle

    // The third argument false asks for a copy; the target and its parent dst do not exist and are
    // created, dot-named files and folders are skipped, and the source keeps its files.
    EXPECT_EQ(S_OK, CDirectoryManipulator::RecursivelyCopyDirectory(at("src"), at("dst/deeper"), false));
    EXPECT_EQ("F", readFile(dir.file("dst/deeper/f")));
    EXPECT_EQ("G", readFile(dir.file("dst/deeper/a/g")));
    EXPECT_EQ("H", readFile(dir.file("dst/deeper/a/b/h")));
    EXPECT_FALSE(exists(dir.file("dst/deeper/.dot")));
    EXPECT_FALSE(exists(dir.file("dst/deeper/.hidden")));
    EXPECT_EQ("F", readFile(dir.file("src/f")));

    // A missing source fails before anything is made at the target.
    EXPECT_EQ(E_FAIL, CDirectoryManipulator::RecursivelyCopyDirectory(at("missing"), at("never"), false));
    EXPECT_FALSE(exists(dir.file("never")));
}

TEST_F(DirectoryManipulatorTest, RecursiveMoveEmptiesTheSourceFolders)
{
    mkdirs({"src", "src/a"});
    writeFile(dir.file("src/f"), "F");
    writeFile(dir.file("src/a/g"), "G");
    // With true the files are moved, but the source folders stay behind, as src/a shows.
    EXPECT_EQ(S_OK, CDirectoryManipulator::RecursivelyCopyDirectory(at("src"), at("dst"), true));
    EXPECT_EQ("F", readFile(dir.file("dst/f")));
    EXPECT_EQ("G", readFile(dir.file("dst/a/g")));
    EXPECT_FALSE(exists(dir.file("src/f")));
    EXPECT_FALSE(exists(dir.file("src/a/g")));
    EXPECT_TRUE(exists(dir.file("src/a")));
}

// Copying a folder into itself would copy its own copies.
TEST_F(DirectoryManipulatorTest, RecursiveCopyRefusesATargetInsideTheSource)
{
    mkdirs({"src", "src/a", "other"});
    writeFile(dir.file("src/f"), "F");
    ASSERT_EQ(0, ::symlink(dir.file("src/a").c_str(), dir.file("other/into").c_str()));
    // Every target lies inside src once resolved: directly, through a link, through .. or ., or
    // through a part that does not exist yet.
    const struct {
        const char* what;
        std::string target;
    } cases[] = {
        {"the source itself", dir.file("src")},
        {"a new folder inside", dir.file("src/copy")},
        {"an existing folder inside", dir.file("src/a")},
        {"through a link", dir.file("other/into/copy")},
        {"through ..", dir.file("other/../src/a/copy")},
        {"through a new folder and ..", dir.file("src/new/../copy2")},
        {"through .", dir.file("src/./a")},
    };
    // SCOPED_TRACE tags any failure with the case's label.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(E_FAIL, CDirectoryManipulator::RecursivelyCopyDirectory(
                              at("src"), CNorvoDirectoryPath(CAtlString(c.target.c_str())), false));
    }
    // Nothing was added inside the source.
    EXPECT_EQ((std::set<std::string>{"a", "f"}), entries(dir.file("src")));
    // The existing-folder and through-link cases must not have written into src/a either.
    EXPECT_EQ(std::set<std::string>{}, entries(dir.file("src/a")));
    // Beside the source is fine.
    EXPECT_EQ(S_OK, CDirectoryManipulator::RecursivelyCopyDirectory(at("src"), at("srcX"), false));
    // srcX begins with the same letters as src, so this proves containment is judged by whole path
    // parts, not by a string prefix.
    EXPECT_EQ("F", readFile(dir.file("srcX/f")));
}

// A failed file fails the whole copy, but only after everything else was copied: the
// folders after it (b, sorted after a) and the folder beneath it (a/c) too. A move
// removes only what was moved.
TEST_F(DirectoryManipulatorTest, RecursiveCopyReportsAFileThatFailedAndCopiesTheRest)
{
    // Each pass builds its own TempDir, so the copy pass and the move pass start from identical
    // trees.
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        norvotest::TempDir tree;
        const auto in = [&](const char* name) { return tree.file(name); };
        // dst/a/g is made as a folder, so copying the file src/a/g onto it is the one failure.
        for (const char* name : {"src", "src/a", "src/a/c", "src/b", "dst", "dst/a", "dst/a/g"})
            ASSERT_EQ(0, ::mkdir(in(name).c_str(), 0755)) << name;
        writeFile(in("src/f"), "F");
        writeFile(in("src/a/g"), "G");  // dst/a/g is a folder: this copy fails
        writeFile(in("src/a/c/i"), "I");
        writeFile(in("src/b/h"), "H");
        EXPECT_EQ(E_FAIL, CDirectoryManipulator::RecursivelyCopyDirectory(
                              CNorvoDirectoryPath(CAtlString(in("src").c_str())),
                              CNorvoDirectoryPath(CAtlString(in("dst").c_str())), move));
        // Files before and after the failure, and below its folder, all arrive; only a move
        // removes them from the source.
        for (const char* copied : {"f", "a/c/i", "b/h"}) {
            SCOPED_TRACE(copied);
            EXPECT_FALSE(readFile(tree.file(std::string("dst/") + copied)).empty());
            EXPECT_EQ(!move, exists(tree.file(std::string("src/") + copied)));
        }
        // The file that failed keeps its content in the source, even when moving.
        EXPECT_EQ("G", readFile(in("src/a/g")));
    }
}
