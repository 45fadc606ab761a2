/*
 * Tests wildcard matching and two ways of listing a folder. DirSearch steps through matches with
 * findFirst() and findNext() and exposes each one as a SearchRec with a name, attributes, size and
 * times. DirNames lists the same folder through next() or nextName(); the tests require it to give
 * DirSearch's names in DirSearch's order and check how much memory it holds. The fixture fills a
 * temporary folder with a regular file, a hidden dot file, a read-only file, a subfolder, a FIFO,
 * a dangling link and a link to a file. Patterns are built with dir.local() and passed to the
 * search, while POSIX calls use dir.native().
 */
#include "platform/DirSearch.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace platform;

namespace {

// Matching ignores ASCII case. "*.*" also matches names without a dot, "?" stands for exactly one
// character, and a trailing "*" may match nothing.
TEST(Wildcard, MatchesLikeTheWindowsSearch) {
    struct Row {
        const char* name;
        const char* pattern;
        bool matches;
    };
    const std::vector<Row> rows = {
        {"readme", "*.*", true},    {"readme.txt", "*.*", true},     {".", "*.*", true},
        {"readme", "*", true},      {"a.txt", "*.txt", true},        {"A.TXT", "*.txt", true},
        {"a.txt", "*.TXT", true},   {"a.txt.bak", "*.txt", false},   {"a.txt", "?.txt", true},
        {"ab.txt", "?.txt", false}, {"ab.txt", "a?.t?t", true},      {"show1.shw", "SHOW*", true},
        {"show", "show*", true},    {"show", "show?", false},        {"a.txt", "a.txt", true},
        {"a.txt", "A.Txt", true},   {"a.txt", "b.txt", false},       {"abcabc", "*bc*bc", true},
        {"abcab", "*bc*bc", false}, {"\xc4pfel", "\xe4pfel", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(matchesWildcard(row.name, row.pattern), row.matches)
            << row.name << " ~ " << row.pattern;
}

// Keys the results by name, so the map iterates in byte order, and a repeated name would keep only
// its last record.
std::map<std::string, SearchRec> searchAll(const std::string& pattern, int filter) {
    std::map<std::string, SearchRec> found;
    DirSearch search;
    for (bool ok = search.findFirst(pattern, filter); ok; ok = search.findNext())
        found[search.current().Name] = search.current();
    return found;
}

class DirSearchTest : public ::testing::Test {
protected:
    // chmod to 0444 makes "ro.txt" read-only. "link" points to a.txt, and "dangling" points to a
    // name that does not exist.
    void SetUp() override {
        dir.writeFile("a.txt", "12345");
        dir.writeFile(".hidden", "x");
        dir.writeFile("ro.txt", "");
        chmod(dir.native("ro.txt").c_str(), 0444);
        mkdir(dir.native("sub").c_str(), 0755);
        mkfifo(dir.native("pipe").c_str(), 0644);
        symlink("nowhere", dir.native("dangling").c_str());
        symlink("a.txt", dir.native("link").c_str());
    }
    TempDir dir;
};

TEST_F(DirSearchTest, AttributesFollowTheEntryKinds) {
    // The expected attributes: the FIFO reports faSysFile, the dot-named file reports faHidden,
    // and the link reports the attributes of the file it points to.
    const auto found = searchAll(dir.local("*.*"), faAnyFile);
    const std::map<std::string, int> expected = {
        {".", faDirectory},
        {"..", faDirectory},
        {"a.txt", faArchive},
        {".hidden", faHidden | faArchive},
        {"ro.txt", faReadOnly | faArchive},
        {"sub", faDirectory},
        {"pipe", faSysFile},
        {"link", faArchive},
    };
    ASSERT_EQ(found.size(), expected.size()); // the dangling link is skipped
    for (const auto& [name, attr] : expected) {
        ASSERT_TRUE(found.count(name)) << name;
        EXPECT_EQ(found.at(name).Attr, attr) << name;
    }
    EXPECT_EQ(found.at("a.txt").Size, 5);
    EXPECT_EQ(found.at("link").Size, 5); // links are followed
    EXPECT_EQ(found.at("sub").Size, 0);
}

// Filter 0 still returns plain and read-only files, as the second row's identical list shows.
// Directories, hidden files and the FIFO appear only when their attribute is asked for. The names
// come in the map's byte order.
TEST_F(DirSearchTest, FilterExcludesSpecialEntriesNotAsked) {
    struct Row {
        int filter;
        std::vector<std::string> names;
    };
    const std::vector<Row> rows = {
        {0, {"a.txt", "link", "ro.txt"}},
        {faReadOnly | faArchive, {"a.txt", "link", "ro.txt"}},
        {faDirectory, {".", "..", "a.txt", "link", "ro.txt", "sub"}},
        {faHidden | faDirectory, {".", "..", ".hidden", "a.txt", "link", "ro.txt", "sub"}},
        {faReadOnly | faHidden | faSysFile | faArchive,
         {".hidden", "a.txt", "link", "pipe", "ro.txt"}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> names;
        for (const auto& entry : searchAll(dir.local("*"), row.filter))
            names.push_back(entry.first);
        EXPECT_EQ(names, row.names) << "filter " << row.filter;
    }
}

// "." and ".." come first, and the rest compare without case, so "a.txt" precedes "B.txt".
TEST_F(DirSearchTest, OrderPutsDotEntriesFirstThenNamesWithoutCase) {
    dir.writeFile("B.txt", "");
    std::vector<std::string> names;
    DirSearch search;
    for (bool ok = search.findFirst(dir.local("*"), faAnyFile); ok; ok = search.findNext())
        names.push_back(search.current().Name);
    const std::vector<std::string> expected = {".",    "..",   ".hidden", "a.txt", "B.txt",
                                               "link", "pipe", "ro.txt",  "sub"};
    EXPECT_EQ(names, expected);
}

// The listing search sorts by keys made once per name and takes names without examining
// entries the folder types; it must give what the full search gives, in the same order, also
// for names below "." in byte order, names equal but for case, and bytes above 0x7F.
TEST_F(DirSearchTest, ListingSearchAgreesWithTheFullSearch) {
    // '#' and '-' sort before '.' in byte order, yet "." and ".." must still come first. Pairs
    // such as "a"/"A" and "B.txt"/"b.TXT" differ only in case.
    for (const char* name : {"B.txt", "b.TXT", "-first", "#x", "\xC3\xA9t\xC3\xA9", "Z", "zz", "a",
                             "A", "\x7F", "_u", "a.txt.bak"})
        dir.writeFile(name, "");
    for (const int filter : {faAnyFile, faReadOnly | faArchive, faDirectory, faSysFile}) {
        SCOPED_TRACE(filter);
        std::vector<std::string> full;
        DirSearch search;
        for (bool ok = search.findFirst(dir.local("*"), filter); ok; ok = search.findNext())
            full.push_back(search.current().Name);
        // Both ways of taking names, with and without examining each entry, must match the full
        // search.
        for (const bool namesOnly : {false, true}) {
            DirNames names;
            ASSERT_TRUE(names.open(dir.local("*"), filter));
            std::vector<std::string> listed;
            SearchRec rec;
            while (namesOnly ? names.nextName(rec) : names.next(rec))
                listed.push_back(rec.Name);
            EXPECT_EQ(listed, full) << (namesOnly ? "names only" : "examined");
        }
    }
}

// A folder the system reads back in listing order, in reverse (tmpfs gives the reverse of the
// order of creation) or in no order lists in the same order as the full search.
TEST(DirNamesOrder, TheFoldersOwnOrderNeverChangesTheListing) {
    const std::vector<std::string> ordered = {"#x",    "-first", "a", "A",  "B.txt",
                                              "b.TXT", "sub",    "Z", "zz", "\xC3\xA9t\xC3\xA9"};
    const std::vector<std::string> shuffled = {
        "zz", "a", "\xC3\xA9t\xC3\xA9", "B.txt", "#x", "sub", "A", "Z", "-first", "b.TXT"};
    const std::vector<std::string> reversed(ordered.rbegin(), ordered.rend());
    TempDir fallback;
    const std::vector<std::string>* creations[] = {&ordered, &reversed, &shuffled};
    for (int order = 0; order < 3; ++order) {
        const std::vector<std::string>* creation = creations[order];
        // tmpfs where there is one, so that the order of creation is the order read back.
        std::string base = "/dev/shm/tessaro-order-XXXXXX";
        // Where no folder can be made under /dev/shm, a folder inside the temporary directory is
        // used instead.
        if (mkdtemp(base.data()) == nullptr) {
            base = fallback.native("order-" + std::to_string(order));
            ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
        }
        for (const std::string& name : *creation) {
            const std::string path = base + "/" + name;
            if (name == "sub")
                mkdir(path.c_str(), 0755);
            else
                close(open(path.c_str(), O_CREAT | O_WRONLY, 0644));
        }
        const std::string pattern = platform::toLocalPath(base + "/") + "*";
        std::vector<std::string> full;
        DirSearch search;
        for (bool ok = search.findFirst(pattern, faAnyFile); ok; ok = search.findNext())
            full.push_back(search.current().Name);
        for (const bool namesOnly : {false, true}) {
            DirNames names;
            ASSERT_TRUE(names.open(pattern, faAnyFile));
            std::vector<std::string> listed;
            SearchRec rec;
            while (namesOnly ? names.nextName(rec) : names.next(rec))
                listed.push_back(rec.Name);
            EXPECT_EQ(listed, full) << "created in order " << order;
        }
        ASSERT_EQ(full.size(), ordered.size() + 2);
        EXPECT_EQ(full[0], ".");
        EXPECT_EQ(full[1], "..");
        // A folder made under /dev/shm is not owned by TempDir, so it is removed here.
        std::filesystem::remove_all(base);
    }
}

// A listing holds its names packed, each its own bytes and two more, and lets each block of
// them go once its names have been taken.
TEST(DirNamesMemory, NamesArePackedAndGivenBackAsTheyAreTaken) {
    TempDir dir;
    constexpr int Count = 6000; // two blocks
    // Each name adds its length plus two; "cue-0.asc", for example, adds 9 + 2 = 11.
    std::size_t packed = 5;     // "." and ".."
    for (int i = 0; i < Count; ++i) {
        const std::string name = "cue-" + std::to_string(i) + ".asc";
        close(open(dir.native(name).c_str(), O_CREAT | O_WRONLY, 0644));
        packed += name.size() + 2;
    }
    for (const bool namesOnly : {false, true}) {
        SCOPED_TRACE(namesOnly ? "names only" : "examined");
        DirNames names;
        ASSERT_TRUE(names.open(dir.local("*"), faAnyFile));
        const std::size_t full = names.heldBytes();
        EXPECT_GE(full, packed);
        // Allows up to 1% more than the packed size for the space left at the end of blocks.
        EXPECT_LE(full, packed + packed / 100); // a block ends where the next name does not fit
        SearchRec rec;
        int taken = 0;
        // Takes (6000 + 2) / 2 = 3001 names. The memory held must then drop to at most half plus
        // one block, which shows that a block is released once its names are taken.
        for (; taken < (Count + 2) / 2; ++taken)
            ASSERT_TRUE(namesOnly ? names.nextName(rec) : names.next(rec));
        EXPECT_LE(names.heldBytes(), full / 2 + ListedNames::BlockBytes);
        while (namesOnly ? names.nextName(rec) : names.next(rec))
            ++taken;
        EXPECT_EQ(taken, Count + 2);
        // Once every name has been taken, nothing may remain held.
        EXPECT_EQ(names.heldBytes(), 0u);
    }
}

TEST_F(DirSearchTest, PlainNamesMatchWithoutRegardToCase) {
    // A plain name matches regardless of case, and filter 0 still finds a regular file. A dangling
    // link cannot be found by its own name.
    auto found = searchAll(dir.local("A.TXT"), 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->first, "a.txt");
    EXPECT_TRUE(searchAll(dir.local("missing.txt"), faAnyFile).empty());
    EXPECT_TRUE(searchAll(dir.local("dangling"), faAnyFile).empty());
}

TEST_F(DirSearchTest, FailsForMissingDirectoriesAndOtherDrives) {
    // Each pattern must fail and set an error.
    for (const std::string& pattern :
         {dir.local("nodir\\*.*"), std::string("D:\\*.*"), std::string("\\\\srv\\share\\*"),
          dir.local(""), std::string("*.*")}) {
        DirSearch search;
        EXPECT_FALSE(search.findFirst(pattern, faAnyFile)) << pattern;
        EXPECT_NE(search.error(), 0) << pattern;
    }
}

// The system ends a name at a NUL byte; a search must not find what the cut name names.
TEST_F(DirSearchTest, NamesWithANulByteFindNothing) {
    // Each name is cut at its NUL byte, so the part before it names an existing entry or a dot
    // entry, yet the search must still find nothing.
    for (const std::string& name : {std::string("a.txt\0x", 7), std::string("..\0", 3),
                                    std::string(".\0", 2), std::string("sub\0", 4)}) {
        DirSearch search;
        EXPECT_FALSE(search.findFirst(dir.local(name), faAnyFile)) << name;
        EXPECT_NE(search.error(), 0) << name;
    }
}

TEST(DirSearch, DriveRootHasNoDotEntries) {
    // The drive root has no "." or ".." entry and must list a folder named "tmp", with the drive
    // letter taken in either case.
    const auto found = searchAll("C:\\*.*", faAnyFile);
    EXPECT_FALSE(found.empty());
    EXPECT_EQ(found.count("."), 0u);
    EXPECT_EQ(found.count(".."), 0u);
    EXPECT_EQ(searchAll("c:\\*", faDirectory).count("tmp"), 1u);
}

TEST(DirSearch, ReportsTimesInUtc) {
    TempDir dir;
    dir.writeFile("t.txt", "");
    // Sets the access time to 1000 and the modification time to 1600000000 seconds plus 123456789
    // ns. The write time must come back exactly, nanoseconds included.
    const timespec times[2] = {{1000, 0}, {1600000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.native("t.txt").c_str(), times, 0), 0);
    const auto found = searchAll(dir.local("t.txt"), 0);
    ASSERT_EQ(found.size(), 1u);
    const SearchRec& rec = found.begin()->second;
    EXPECT_EQ(rec.LastWriteTime, (FileTime{1600000000, 123456789}));
    EXPECT_GT(rec.CreationTime.seconds, 0); // birth time, or the last-write time without one
}

TEST(DirSearch, SizesBeyondFourGiB) {
    TempDir dir;
    // (5 << 30) + 7 = 5368709127 bytes, larger than a 32-bit size can hold, so the size must come
    // back unchanged.
    const int64_t size = (int64_t{5} << 30) + 7;
    const int fd = open(dir.native("big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0); // sparse: no disk space used
    close(fd);
    const auto found = searchAll(dir.local("big.bin"), 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->second.Size, size);
}

} // namespace
