/*
 * Checks realLocation, which resolves a local path to its canonical native location, and
 * realLocationInside, which decides whether a path, after following links, stays inside a given
 * home. One TempDir holds home/, with links pointing inside, outside, nowhere and in a loop, plus
 * outside/ and a link "served" that leads to home. An empty home refuses nothing.
 */
#include "platform/RealPath.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// home/ holds links of every kind; outside/ lies beside it.
TEST(RealPath, LocationsInsideAndOutsideTheHome) {
    TempDir dir;
    fs::create_directories(dir.native("home/sub"));
    fs::create_directories(dir.native("outside"));
    dir.writeFile("home/a.txt", "a");
    dir.writeFile("outside/x.txt", "x");
    fs::create_symlink(dir.native("outside"), dir.native("home/out"));
    // A relative link resolves against home/, so ".." reaches outside/.
    fs::create_symlink("../outside", dir.native("home/up"));
    fs::create_symlink("sub", dir.native("home/in"));
    fs::create_symlink(dir.native("home/sub"), dir.native("home/absin"));
    fs::create_symlink(dir.native("nothing"), dir.native("home/dangling"));
    // loop1 and loop2 point at each other, so resolving either never reaches a real entry.
    fs::create_symlink("loop2", dir.native("home/loop1"));
    fs::create_symlink("loop1", dir.native("home/loop2"));
    fs::create_symlink(dir.native("home"), dir.native("served"));

    const std::optional<std::string> home = platform::realLocation(dir.local("home"));
    ASSERT_TRUE(home.has_value());
    // home equals fs::canonical, so every link in the folder path itself is resolved.
    EXPECT_EQ(*home, fs::canonical(dir.native("home")).string());
    // The served folder reached through a link resolves to the same place.
    EXPECT_EQ(platform::realLocation(dir.local("served")), home);

    struct Row {
        std::string path; // below the temporary folder
        bool inside;
    };
    // A missing name or wildcard pattern counts as inside when its existing part resolves inside.
    // Letter case is ignored, so "OUT" is the outside link. A dangling or looping link cannot be
    // resolved and counts as outside. "homesick" shares the text prefix of home but not the whole
    // path component.
    const std::vector<Row> rows = {
        {"home", true},
        {"home\\", true},
        {"home\\a.txt", true},
        {"home\\A.TXT", true},
        {"home\\new.txt", true},
        {"home\\new\\deeper\\name.txt", true},
        {"home\\in\\x", true},
        {"home\\absin\\new", true},
        {"home\\*.*", true},
        {"home\\sub\\*.txt", true},
        {"home\\out", false},
        {"home\\OUT\\x.txt", false},
        {"home\\out\\new\\name", false},
        {"home\\up\\x.txt", false},
        {"home\\out\\*.*", false},
        {"home\\dangling", false},
        {"home\\loop1", false},
        {"home\\loop1\\x", false},
        {"outside\\x.txt", false},
        {"homesick", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(platform::realLocationInside(dir.local(row.path), *home), row.inside) << row.path;
    // No home known: nothing is refused here.
    EXPECT_TRUE(platform::realLocationInside(dir.local("home\\out"), ""));
}

} // namespace
