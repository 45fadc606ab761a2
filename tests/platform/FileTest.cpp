/*
 * Checks File, which opens local C:-style paths in several modes and throws FileError whose what()
 * is the system message. Opening enforces sharing: readers may share a file, but a writer must
 * hold it alone, and a refused open for writing must leave the content untouched. expectFileError
 * runs an action and passes only if FileError is thrown with exactly the given text. An action
 * that returns normally is recorded as a failure, and any other exception type propagates out of
 * the test.
 */
#include "platform/File.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <functional>
#include <string>

using namespace platform;

namespace {

// The same text that systemMessage(EBUSY) yields.
const char* const kBusy =
    "The process cannot access the file because it is being used by another process";

void expectFileError(const std::function<void()>& action, const std::string& message) {
    try {
        action();
        // ADD_FAILURE records the failure without leaving the function, and its message names the
        // error that was expected.
        ADD_FAILURE() << "no error raised, expected: " << message;
    } catch (const FileError& e) {
        EXPECT_EQ(e.what(), message);
    }
}

// While two readers hold the file, every write mode is refused with the busy message, and
// WriteCreate must not truncate before refusing. Once a writer holds the file, a reader is refused
// the same way. After all handles are closed, WriteCreate opens the file and empties it to size 0.
TEST(File, ReadersShareWritersHoldAlone) {
    TempDir dir;
    dir.writeFile("show.shw", "original");
    const std::string path = dir.local("show.shw");
    {
        File r1, r2;
        r1.open(path, File::Mode::Read);
        r2.open(path, File::Mode::Read); // two downloads of one file
        for (File::Mode mode :
             {File::Mode::WriteCreate, File::Mode::ReadWriteExisting, File::Mode::WriteExisting}) {
            File writer;
            expectFileError([&] { writer.open(path, mode); }, kBusy);
        }
    }
    // A refused upload never emptied the file.
    EXPECT_EQ(dir.readFile("show.shw"), "original");
    {
        File writer;
        writer.open(path, File::Mode::WriteExisting);
        File reader;
        expectFileError([&] { reader.open(path, File::Mode::Read); }, kBusy);
    }
    File upload;
    upload.open(path, File::Mode::WriteCreate);
    EXPECT_EQ(upload.size(), 0);
}

TEST(File, ReadWriteSeekBeyondFourGiB) {
    TempDir dir;
    const std::string path = dir.local("big.bin");
    // 5 << 30 is 5368709120, plus 3 gives 5368709123, past any 32-bit offset. Writing 4 bytes
    // there makes the size far + 4.
    const int64_t far = (int64_t{5} << 30) + 3;
    {
        File f;
        f.open(path, File::Mode::WriteCreate);
        EXPECT_EQ(f.seek(far), far);
        EXPECT_EQ(f.write("tail", 4), 4);
        EXPECT_EQ(f.size(), far + 4);
    }
    File f;
    f.open(path, File::Mode::Read);
    EXPECT_EQ(f.seek(far + 1), far + 1);
    char buf[8] = {};
    // Reading from far + 1 leaves only the 3 bytes "ail" before the end, and the next read returns
    // 0.
    EXPECT_EQ(f.read(buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "ail");
    EXPECT_EQ(f.read(buf, sizeof buf), 0);
    // A Read handle refuses writes by throwing.
    EXPECT_THROW(f.write("x", 1), FileError);
}

// ReadWriteExisting opens without truncating, so seeking to 3 and writing appends "def".
// WriteExisting and Read on a missing name fail with the ENOENT text and do not create the file.
TEST(File, AppendAndRestartOpenExistingFilesOnly) {
    TempDir dir;
    dir.writeFile("a.txt", "abc");
    File f;
    f.open(dir.local("a.txt"), File::Mode::ReadWriteExisting);
    f.seek(3);
    f.write("def", 3);
    f.close();
    EXPECT_EQ(dir.readFile("a.txt"), "abcdef");
    expectFileError([&] { f.open(dir.local("none.txt"), File::Mode::WriteExisting); },
                    "No such file or directory");
    expectFileError([&] { f.open(dir.local("none.txt"), File::Mode::Read); },
                    "No such file or directory");
    EXPECT_FALSE(dir.exists("none.txt"));
}

// WriteCreate on a read-only file fails with "Permission denied" without truncating, while Read
// still opens it. A directory gives "Is a directory", a FIFO is refused rather than blocking, and
// a D: path throws. After these failed opens, f is closed even though the earlier Read open
// succeeded.
TEST(File, RefusesWhatIsNoWritableRegularFile) {
    TempDir dir;
    dir.writeFile("ro.txt", "keep");
    using std::filesystem::perms;
    std::filesystem::permissions(dir.native("ro.txt"), // the read-only attribute on Windows
                                 perms::owner_read | perms::group_read | perms::others_read);
    std::filesystem::create_directory(dir.native("d"));
#ifdef _WIN32
    // A device name opens the device in any folder: never transferred.
    const std::string pipe = "NUL";
#else
    const std::string pipe = "pipe";
    // A plain open of a FIFO with no writer would block.
    mkfifo(dir.native(pipe).c_str(), 0644);
#endif
    File f;
    expectFileError([&] { f.open(dir.local("ro.txt"), File::Mode::WriteCreate); },
                    "Permission denied");
    EXPECT_EQ(dir.readFile("ro.txt"), "keep");
    f.open(dir.local("ro.txt"), File::Mode::Read); // reading stays allowed
    expectFileError([&] { f.open(dir.local("d"), File::Mode::Read); }, "Is a directory");
    EXPECT_THROW(f.open(dir.local(pipe), File::Mode::Read), FileError); // and does not block
    EXPECT_THROW(f.open("D:\\x.txt", File::Mode::WriteCreate), FileError);
    EXPECT_FALSE(f.isOpen());
}

} // namespace
