/*
 * Checks the two-way mapping between drive-C paths and native POSIX paths. toNativePath accepts
 * drive C in either letter case, with either slash kind, treats "C:" as the root and keeps ".." as
 * written. It returns nullopt for any other drive, UNC, drive-less or drive-relative path,
 * wildcard or reserved character, embedded NUL, and empty input. toLocalPath normalizes the native
 * path before mapping it back.
 */
#include "platform/LocalPath.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(LocalPath, LocalToNative) {
    struct Row {
        std::string local;
        std::optional<std::string> native;
    };
    // "C:" alone is the root, but "C:a.txt" is drive-relative and refused.
    const std::vector<Row> rows = {
        {"C:\\", "/"},
        {"c:\\", "/"},
        {"C:", "/"},
        {"C:\\ftp\\sub\\a.txt", "/ftp/sub/a.txt"},
        {"C:\\ftp\\sub\\", "/ftp/sub/"},
        {"C:/ftp/a.txt", "/ftp/a.txt"},
        {"C:\\ftp\\sub\\..\\a.txt", "/ftp/sub/../a.txt"},
        {"D:\\x.txt", std::nullopt},
        {"d:\\", std::nullopt},
        {"\\\\server\\share\\a.txt", std::nullopt},
        {"\\ftp\\a.txt", std::nullopt},
        {"a.txt", std::nullopt},
        {"C:a.txt", std::nullopt},
        {"C:\\ftp\\*.*", std::nullopt},
        {"C:\\ftp\\a?.txt", std::nullopt},
        {"C:\\ftp\\a:b", std::nullopt},
        {"C:\\ftp\\a|b", std::nullopt},
        {std::string("C:\\a\0b", 6), std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(platform::toNativePath(row.local), row.native) << row.local;
}

TEST(LocalPath, NativeToLocal) {
    struct Row {
        std::string native;
        std::string local;
    };
    // toLocalPath collapses "." and "..", folds repeated slashes, keeps a trailing slash as a
    // trailing backslash, and stops ".." at the root, so "/.." gives "C:\".
    const std::vector<Row> rows = {
        {"/", "C:\\"},
        {"/ftp/a.txt", "C:\\ftp\\a.txt"},
        {"/ftp/sub/", "C:\\ftp\\sub\\"},
        {"/ftp/./sub/../a.txt", "C:\\ftp\\a.txt"},
        {"//ftp///sub", "C:\\ftp\\sub"},
        {"/..", "C:\\"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(platform::toLocalPath(row.native), row.local) << row.native;
}

// A relative native path is resolved from getcwd, so "x.txt" maps to cwd + "/x.txt". When cwd is
// "/", the prefix is empty to avoid "//x.txt".
TEST(LocalPath, RelativeNativePathStartsAtTheWorkingDirectory) {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string local = platform::toLocalPath("x.txt");
    EXPECT_EQ(platform::toNativePath(local),
              std::string(cwd == std::string("/") ? "" : cwd) + "/x.txt");
}

} // namespace
