// Whole files written aside and put in place only by a commit; the entries the server keeps
// for itself; the sharing of appends and resumed uploads; the flushes.

#include "platform/ReplacingFile.h"

#include "TempDir.h"
#include "platform/DirSearch.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/HiddenNames.h"
#include "platform/LocalPath.h"
#include "platform/StableStorage.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

using namespace platform;

namespace {

const std::string Leftover = ".tessaro-upload-00000000000000ff.tmp";

std::vector<std::string> temporaryFiles(const TempDir& dir, const std::string& sub = "") {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.native(sub)))
        if (isUploadTempName(entry.path().filename().string()))
            names.push_back(entry.path().filename().string());
    return names;
}

TEST(ReplacingFile, TheTargetChangesOnlyAtTheCommit) {
    TempDir dir;
    dir.writeFile("show.esf", "old show");
    {
        ReplacingFile upload;
        upload.open(dir.local("show.esf"));
        upload.write("new", 3);
        EXPECT_EQ(dir.readFile("show.esf"), "old show");
        ASSERT_EQ(temporaryFiles(dir).size(), 1u);
        File reader; // a download of the old file, begun before the commit
        reader.open(dir.local("show.esf"), File::Mode::Read);
#ifdef _WIN32
        // Where the system cannot replace an open file, the commit would wait for it.
        reader.close();
#endif
        const uint64_t flushes = flushCount();
        upload.write(" show", 5);
        upload.commit();
        EXPECT_GE(flushCount() - flushes, 2u); // the file, and its new name
        if (reader.isOpen()) {
            char buf[16] = {};
            EXPECT_EQ(reader.read(buf, sizeof buf), 8);
            EXPECT_EQ(std::string(buf, 8), "old show");
        }
    }
    EXPECT_EQ(dir.readFile("show.esf"), "new show");
    EXPECT_TRUE(temporaryFiles(dir).empty());

    // Discarded, or dropped without a commit: the target as it was, a new name absent.
    {
        ReplacingFile upload;
        upload.open(dir.local("show.esf"));
        upload.write("cut", 3);
        upload.discard();
        ReplacingFile dropped;
        dropped.open(dir.local("new.esf"));
        dropped.write("cut", 3);
    }
    EXPECT_EQ(dir.readFile("show.esf"), "new show");
    EXPECT_FALSE(dir.exists("new.esf"));
    EXPECT_TRUE(temporaryFiles(dir).empty());
}

TEST(ReplacingFile, RefusesWhatCannotBeReplaced) {
    TempDir dir;
    dir.writeFile("ro.esf", "keep");
    std::filesystem::permissions(dir.native("ro.esf"), std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::group_read |
                                                           std::filesystem::perms::others_read);
    std::filesystem::create_directory(dir.native("d"));
    ReplacingFile upload;
    EXPECT_THROW(upload.open(dir.local("ro.esf")), FileError);
    EXPECT_THROW(upload.open(dir.local("d")), FileError);
    EXPECT_THROW(upload.open(dir.local("none\\x.esf")), FileError);
    EXPECT_THROW(upload.open(dir.local(Leftover)), FileError);
    EXPECT_FALSE(upload.isOpen());
    EXPECT_EQ(dir.readFile("ro.esf"), "keep");
    EXPECT_TRUE(temporaryFiles(dir).empty());
}

// A leftover of a killed process goes at the first replacing upload into its folder, or with
// its folder; one still being written stays.
TEST(ReplacingFile, LeftoversGoButLiveFilesStay) {
    TempDir dir;
    std::filesystem::create_directory(dir.native("a"));
    std::filesystem::create_directory(dir.native("b"));
    dir.writeFile("a/" + Leftover, "left");
    dir.writeFile("b/" + Leftover, "left");
    {
        ReplacingFile live;
        live.open(dir.local("a\\other.esf"));
        EXPECT_FALSE(dir.exists("a/" + Leftover));
        ASSERT_EQ(temporaryFiles(dir, "a").size(), 1u);
        removeStaleUploads(dir.native("a"));
        EXPECT_EQ(temporaryFiles(dir, "a").size(), 1u) << "an upload in progress is kept";
    }
    EXPECT_TRUE(removeDirectory(dir.local("b")));
    EXPECT_FALSE(dir.exists("b"));
}

// The server's own entries name nothing a client can reach: not found by name in any letter
// case, not listed by a search, not opened or made.
TEST(HiddenNames, NoPathReachesThem) {
    TempDir dir;
    dir.writeFile(Leftover, "left");
    dir.writeFile("show.esf", "show");
    std::string upper = Leftover;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& name : {Leftover, upper}) {
        EXPECT_FALSE(toNativePath(dir.local(name)).has_value()) << name;
        EXPECT_FALSE(toNativePathForNewName(dir.local(name)).has_value()) << name;
        EXPECT_FALSE(fileExists(dir.local(name))) << name;
        EXPECT_FALSE(deleteFile(dir.local(name))) << name;
        File file;
        EXPECT_THROW(file.open(dir.local(name), File::Mode::Read), FileError);
        EXPECT_THROW(file.open(dir.local(name), File::Mode::Append), FileError);
    }
    EXPECT_FALSE(moveNoReplace(dir.local("show.esf"), dir.local(Leftover)));
    EXPECT_FALSE(createDirectory(dir.local(uploadTempName(7))));
    EXPECT_FALSE(dir.exists(uploadTempName(7)));
    DirSearch search;
    std::vector<std::string> found;
    for (bool more = search.findFirst(dir.local("*"), faAnyFile); more; more = search.findNext())
        found.push_back(search.current().Name);
    EXPECT_EQ(std::count(found.begin(), found.end(), "show.esf"), 1);
    for (const std::string& name : found)
        EXPECT_FALSE(isUploadTempName(name)) << name;
    EXPECT_FALSE(search.findFirst(dir.local(Leftover), faAnyFile));
    EXPECT_EQ(dir.readFile(Leftover), "left");

#ifdef _WIN32
    // Nor by its short (8.3) name, where the volume makes one.
    const std::wstring longPath = std::filesystem::path(dir.native(Leftover)).wstring();
    wchar_t shortPath[MAX_PATH] = {};
    const DWORD n = GetShortPathNameW(longPath.c_str(), shortPath, MAX_PATH);
    const std::string shortName =
        n > 0 && n < MAX_PATH ? std::filesystem::path(shortPath).filename().string() : Leftover;
    EXPECT_FALSE(toNativePath(dir.local(shortName)).has_value()) << shortName;
    EXPECT_FALSE(fileExists(dir.local(shortName))) << shortName;
#endif

    EXPECT_TRUE(isUploadTempName(uploadTempName(0x1234)));
    for (const char* name : {".tessaro-upload-0123.tmp", ".tessaro-upload-0123456789abcdeg.tmp",
                             "tessaro-upload-0123456789abcdef.tmp", "show.esf"})
        EXPECT_FALSE(isUploadTempName(name)) << name;
}

// Appends share a file with downloads and with each other, a resumed upload with downloads;
// both keep the file from being deleted, and their flush is counted.
TEST(File, AppendsAndResumesShareWithDownloads) {
    TempDir dir;
    dir.writeFile("f.bin", "base");
    const std::string path = dir.local("f.bin");
    {
        File reader, append1, append2;
        reader.open(path, File::Mode::Read);
        append1.open(path, File::Mode::Append);
        append2.open(path, File::Mode::Append);
        append1.write("1", 1);
        append2.write("2", 1);
        append1.write("1", 1);
        const uint64_t flushes = flushCount();
        append1.flush();
        EXPECT_EQ(flushCount(), flushes + 1);
        EXPECT_FALSE(deleteFile(path));
    }
    EXPECT_EQ(dir.readFile("f.bin"), "base121");
    {
        File reader, resume;
        reader.open(path, File::Mode::Read);
        resume.open(path, File::Mode::Resume);
        resume.seek(1);
        resume.write("AS", 2);
        char buf[16] = {};
        EXPECT_EQ(reader.read(buf, sizeof buf), 7);
        EXPECT_EQ(std::string(buf, 7), "bASe121");
        EXPECT_FALSE(deleteFile(path));
        File holder; // a writer that holds the file alone is kept out
        EXPECT_THROW(holder.open(path, File::Mode::WriteExisting), FileError);
    }
    EXPECT_TRUE(deleteFile(path));
}

} // namespace
