/*
 * Checks the platform file-system helpers against a POSIX disk reached through drive-C paths. Each
 * test builds entries in a TempDir with raw POSIX calls (mkdir, mkfifo, symlink, chmod, utimensat)
 * on its native() names. It then calls the helper with the matching local() name and checks the
 * result and, where a failure is reported, errno. The helpers report failure as false or an empty
 * optional, and a path on drive D: is always refused.
 */
#include "platform/FileSystem.h"

#include "TempDir.h"
#include "platform/File.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <set>

using namespace platform;

namespace {

// fileExists is true only for a regular file, so a directory, a FIFO and a missing name all give
// false. directoryExists accepts a trailing backslash and the root "C:\", which maps to "/".
TEST(FileSystem, ExistenceTestsTellFilesFromDirectories) {
    TempDir dir;
    dir.writeFile("f.txt", "x");
    mkdir(dir.native("d").c_str(), 0755);
    mkfifo(dir.native("pipe").c_str(), 0644);
    EXPECT_TRUE(fileExists(dir.local("f.txt")));
    EXPECT_FALSE(fileExists(dir.local("d")));
    EXPECT_FALSE(fileExists(dir.local("pipe")));
    EXPECT_FALSE(fileExists(dir.local("none")));
    // A D: path maps to no native path, so it is reported as absent.
    EXPECT_FALSE(fileExists("D:\\f.txt"));
    EXPECT_TRUE(directoryExists(dir.local("d")));
    EXPECT_TRUE(directoryExists(dir.local("d\\")));
    EXPECT_TRUE(directoryExists("C:\\"));
    EXPECT_FALSE(directoryExists(dir.local("f.txt")));
}

// fileSize follows a symlink to its target, so "link" gives 5 while a dangling link gives nullopt
// like a missing name.
TEST(FileSystem, FileSizeIsForRegularFilesOnly) {
    TempDir dir;
    dir.writeFile("f.txt", "12345");
    mkdir(dir.native("d").c_str(), 0755);
    mkfifo(dir.native("pipe").c_str(), 0644);
    symlink(dir.native("f.txt").c_str(), dir.native("link").c_str());
    symlink(dir.native("gone").c_str(), dir.native("dangling").c_str());
    EXPECT_EQ(fileSize(dir.local("f.txt")), 5);
    EXPECT_EQ(fileSize(dir.local("F.TXT")), 5); // names match without regard to case
    EXPECT_EQ(fileSize(dir.local("link")), 5);
    // Each name yields nullopt: a directory, a FIFO, a link to nothing, a missing name, and a
    // wildcard pattern even though f.txt would match it.
    for (const char* name : {"d", "pipe", "dangling", "none", "f*.txt"})
        EXPECT_EQ(fileSize(dir.local(name)), std::nullopt) << name;
}

// createDirectory fails on an existing name, and removeDirectory fails on a non-empty folder or on
// a file. deleteFile also refuses a folder, so the file must go before the folder can be removed.
TEST(FileSystem, DirectoryLifecycle) {
    TempDir dir;
    EXPECT_TRUE(createDirectory(dir.local("a")));
    EXPECT_FALSE(createDirectory(dir.local("a")));
    EXPECT_FALSE(createDirectory(dir.local("x\\y"))); // one level only
    dir.writeFile("a/f", "");
    EXPECT_FALSE(removeDirectory(dir.local("a"))); // not empty
    EXPECT_FALSE(removeDirectory(dir.local("a\\f")));
    EXPECT_TRUE(deleteFile(dir.local("a\\f")));
    EXPECT_FALSE(deleteFile(dir.local("a"))); // never a directory
    EXPECT_TRUE(removeDirectory(dir.local("a")));
    EXPECT_FALSE(dir.exists("a"));
}

// deleteFile refuses a file whose mode has no write bit (errno EACCES), although unlink only needs
// write access to the folder. It also refuses a file held open through File, with EBUSY.
TEST(FileSystem, DeleteRefusesReadOnlyAndBusyFiles) {
    TempDir dir;
    dir.writeFile("ro.txt", "keep");
    chmod(dir.native("ro.txt").c_str(), 0444);
    EXPECT_FALSE(deleteFile(dir.local("ro.txt")));
    EXPECT_EQ(errno, EACCES);

    dir.writeFile("busy.txt", "keep");
    {
        // While this reader is open, delete and move both fail. The scope closes it, after which
        // the final delete succeeds.
        File reader;
        reader.open(dir.local("busy.txt"), File::Mode::Read);
        EXPECT_FALSE(deleteFile(dir.local("busy.txt")));
        EXPECT_EQ(errno, EBUSY);
        EXPECT_FALSE(moveNoReplace(dir.local("busy.txt"), dir.local("moved.txt")));
    }
    EXPECT_TRUE(dir.exists("ro.txt"));
    EXPECT_TRUE(deleteFile(dir.local("busy.txt")));
}

// Whenever the target exists, moveNoReplace fails with EEXIST, whether the target is a file or an
// empty directory, and both sides stay intact. It can move into an existing folder under a new
// name, rename a directory, and it refuses a missing source.
TEST(FileSystem, MoveNeverReplaces) {
    TempDir dir;
    dir.writeFile("a.txt", "A");
    dir.writeFile("b.txt", "B");
    mkdir(dir.native("d1").c_str(), 0755);
    mkdir(dir.native("d2").c_str(), 0755); // empty: POSIX rename would replace it

    EXPECT_FALSE(moveNoReplace(dir.local("a.txt"), dir.local("b.txt")));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(moveNoReplace(dir.local("d1"), dir.local("d2")));
    EXPECT_FALSE(moveNoReplace(dir.local("a.txt"), dir.local("d2")));
    EXPECT_EQ(dir.readFile("a.txt"), "A");
    EXPECT_EQ(dir.readFile("b.txt"), "B");
    EXPECT_TRUE(dir.exists("d1") && dir.exists("d2"));

    EXPECT_TRUE(moveNoReplace(dir.local("a.txt"), dir.local("d2\\c.txt")));
    EXPECT_EQ(dir.readFile("d2/c.txt"), "A");
    EXPECT_TRUE(moveNoReplace(dir.local("d1"), dir.local("d3")));
    EXPECT_TRUE(dir.exists("d3") && !dir.exists("d1"));
    EXPECT_FALSE(moveNoReplace(dir.local("none"), dir.local("x")));
    // The D: target cannot be mapped, so b.txt stays in place with its content.
    EXPECT_FALSE(moveNoReplace(dir.local("b.txt"), "D:\\b.txt"));
    EXPECT_EQ(dir.readFile("b.txt"), "B");
}

// setLastWriteTime changes only the modification time: the access time set to 5000 beforehand must
// survive. lastWriteTime then reads back the same FileTime.
TEST(FileSystem, LastWriteTimeRoundTripKeepsAccessTime) {
    TempDir dir;
    dir.writeFile("t.txt", "x");
    // utimensat takes access time first, then modification time, so atime is 5000 and mtime 6000.
    const timespec before[2] = {{5000, 0}, {6000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.native("t.txt").c_str(), before, 0), 0);
    EXPECT_TRUE(setLastWriteTime(dir.local("t.txt"), FileTime{1700000000, 0}));
    EXPECT_EQ(lastWriteTime(dir.local("t.txt")), (FileTime{1700000000, 0}));
    struct stat st {};
    stat(dir.native("t.txt").c_str(), &st);
    EXPECT_EQ(st.st_atim.tv_sec, 5000);

    // Once the file is read-only, setting its time fails. A missing file gives false and an empty
    // optional.
    chmod(dir.native("t.txt").c_str(), 0444);
    EXPECT_FALSE(setLastWriteTime(dir.local("t.txt"), FileTime{1, 0}));
    EXPECT_FALSE(setLastWriteTime(dir.local("none"), FileTime{1, 0}));
    EXPECT_FALSE(lastWriteTime(dir.local("none")).has_value());
}

// createUniqueTempFile returns the full local path of a new empty file in the given folder, named
// "FTP", one to four uppercase hex digits, then ".tmp". Three calls must give three distinct
// names. The folder may lack its trailing backslash, but it must exist and be on C:.
TEST(FileSystem, UniqueTempFilesAreNewAndNamedLikeWindows) {
    TempDir dir;
    const std::regex shape(R"(FTP[0-9A-F]{1,4}\.tmp)");
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        const auto path = createUniqueTempFile(dir.local());
        ASSERT_TRUE(path.has_value());
        // rfind(prefix, 0) == 0 is a starts-with test. The returned path must begin with the
        // folder's local path, so the remainder is the bare file name.
        ASSERT_EQ(path->rfind(dir.local(), 0), 0u) << *path;
        const std::string name = path->substr(dir.local().size());
        EXPECT_TRUE(std::regex_match(name, shape)) << name;
        EXPECT_TRUE(seen.insert(name).second);
        EXPECT_EQ(dir.readFile(name), "");
    }
    // Also without the trailing backslash.
    const auto other = createUniqueTempFile(dir.local().substr(0, dir.local().size() - 1));
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->rfind(dir.local(), 0), 0u);
    EXPECT_FALSE(createUniqueTempFile(dir.local("missing\\")).has_value());
    EXPECT_FALSE(createUniqueTempFile("D:\\").has_value());
}

// For EBUSY, systemMessage gives the sharing-violation sentence without a final period. Other
// codes such as ENOENT keep their familiar message.
TEST(FileSystem, SharingViolationHasTheWindowsWording) {
    EXPECT_EQ(systemMessage(EBUSY),
              "The process cannot access the file because it is being used by another process");
    EXPECT_EQ(systemMessage(ENOENT), "No such file or directory");
}

} // namespace
