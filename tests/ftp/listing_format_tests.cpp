// The listing formats line by line: LIST long lines, NLST names and the MLSD/MLST facts, for
// fixed entries and a fixed clock.

#include "ftp/commands/ListingFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ftp;
using platform::CivilTime;
using platform::SearchRec;

namespace {

// ThisYear is both the year the test clocks report and the year passed straight to LongLine. A row
// dated in this year shows a time, and a row from any other year shows its year instead.
constexpr int ThisYear = 2026;

// Sets only the name, attributes and size. Tests that need creation or write times set them on the
// returned record.
SearchRec Entry(const std::string& name, int attr, int64_t size = 0) {
    SearchRec e;
    e.Name = name;
    e.Attr = attr;
    e.Size = size;
    return e;
}

// A clock in UTC that says it is ThisYear.
TListingClock UtcClock() {
    TListingClock clock;
    // ToLocal turns seconds since the epoch into civil time. With no offset added, the UTC times
    // written in the tests' comments are exactly what the lines show.
    clock.ToLocal = [](int64_t seconds) {
        return platform::utcCivilTime(seconds);
    };
    clock.CurrentYear = ThisYear;
    return clock;
}

// File has only the archive bit, so it is the plain writable case. ReadOnlyFile adds faReadOnly,
// which the rows show turning each "rw" into "r-".
constexpr int File = platform::faArchive;
constexpr int ReadOnlyFile = platform::faArchive | platform::faReadOnly;
constexpr int Dir = platform::faDirectory;

} // namespace

// LongLine takes the modification time already in civil form plus the current year, so no clock is
// involved here. For example, "shows" dated 2023 with ThisYear 2026 ends in " 2023" rather than a
// time.
TEST(ListingFormat, LongLines) {
    struct Row {
        SearchRec entry;
        CivilTime modified;
        std::string line;
    };
    // Read together, the rows show the rules. A directory's size prints as 0 whatever it holds.
    // Names ending ".EXE", ".BAT" or ".com" gain x bits. Read-only drops every w bit. A name that
    // is just "com", without a dot, stays non-executable.
    const std::vector<Row> rows = {
        {Entry("readme.txt", File, 1234),
         {ThisYear, 1, 5, 13, 45, 12},
         "-rw-rw-rw-   1 ftp      ftp         1234 Jan 05 13:45 readme.txt"},
        {Entry("shows", Dir, 4096),
         {2023, 3, 10, 8, 0, 0},
         "drw-rw-rw-   1 ftp      ftp            0 Mar 10  2023 shows"},
        {Entry("SETUP.EXE", ReadOnlyFile, 4294967296),
         {1999, 12, 31, 23, 59, 0},
         "-r-xr-xr-x   1 ftp      ftp   4294967296 Dec 31  1999 SETUP.EXE"},
        // Twelve digits widen the size column and shift the rest of the line.
        {Entry("huge.bin", File, 100000000000),
         {ThisYear, 7, 4, 0, 5, 0},
         "-rw-rw-rw-   1 ftp      ftp  100000000000 Jul 04 00:05 huge.bin"},
        // Only the year decides between time and year: 1 January now and a year earlier.
        {Entry("new.txt", File, 1),
         {ThisYear, 1, 1, 0, 0, 0},
         "-rw-rw-rw-   1 ftp      ftp            1 Jan 01 00:00 new.txt"},
        {Entry("old.txt", File, 1),
         {ThisYear - 1, 1, 1, 0, 0, 0},
         "-rw-rw-rw-   1 ftp      ftp            1 Jan 01  2025 old.txt"},
        {Entry("later.txt", File, 1),
         {ThisYear, 12, 31, 23, 59, 59},
         "-rw-rw-rw-   1 ftp      ftp            1 Dec 31 23:59 later.txt"},
        // The permission rules combine.
        {Entry("X.BAT", ReadOnlyFile, 10),
         {2020, 2, 29, 1, 2, 3},
         "-r-xr-xr-x   1 ftp      ftp           10 Feb 29  2020 X.BAT"},
        {Entry("Tools.exe", Dir),
         {2020, 6, 1, 1, 2, 3},
         "drwxrwxrwx   1 ftp      ftp            0 Jun 01  2020 Tools.exe"},
        {Entry("notes.txt", ReadOnlyFile, 3),
         {2020, 11, 9, 1, 2, 3},
         "-r--r--r--   1 ftp      ftp            3 Nov 09  2020 notes.txt"},
        {Entry("run.com", File, 3),
         {2020, 8, 9, 1, 2, 3},
         "-rwxrwxrwx   1 ftp      ftp            3 Aug 09  2020 run.com"},
        {Entry("com", File, 3),
         {2020, 9, 9, 1, 2, 3},
         "-rw-rw-rw-   1 ftp      ftp            3 Sep 09  2020 com"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entry.Name);
        // Every row shares this one check; the scoped trace names the entry whose line differs.
        EXPECT_EQ(LongLine(row.entry, row.modified, ThisYear), row.line);
    }
}

// The fractional .75 s of the creation time is dropped, so 1709251199.75 prints as
// create=20240229235959. Directory sizes print as 0, as in the long lines.
TEST(ListingFormat, FactsOfEachKindOfEntry) {
    // 2024-02-29 23:59:59.75 UTC and 1999-12-31 00:00:00 UTC.
    const platform::FileTime created{1709251199, 750000000};
    const platform::FileTime modified{946598400, 0};
    const std::string times = "create=20240229235959;modify=19991231000000; ";
    struct Row {
        SearchRec entry;
        std::string facts;
    };
    // The permissions differ by kind: a plain file is fdrwa, a read-only file rw, and any
    // directory fdelcmp. "." is typed cdir, ".." pdir, and a volume label yields an empty string.
    const std::vector<Row> rows = {
        {Entry("readme.txt", File, 1234), "type=file;size=1234;perm=fdrwa;" + times + "readme.txt"},
        {Entry("locked.txt", ReadOnlyFile, 4294967296),
         "type=file;size=4294967296;perm=rw;" + times + "locked.txt"},
        {Entry(".", Dir), "type=cdir;size=0;perm=fdelcmp;" + times + "."},
        {Entry("..", Dir), "type=pdir;size=0;perm=fdelcmp;" + times + ".."},
        {Entry("shows", Dir, 4096), "type=dir;size=0;perm=fdelcmp;" + times + "shows"},
        {Entry("label", platform::faVolumeID), ""},
    };
    // The row is taken by copy because the vector is const, and the times must be set on each
    // entry before FactsText reads them.
    for (Row row : rows) {
        SCOPED_TRACE(row.entry.Name);
        row.entry.CreationTime = created;
        row.entry.LastWriteTime = modified;
        EXPECT_EQ(FactsText(row.entry), row.facts);
    }
}

// ListingLine picks the format by kind and ends each line with CR LF. An empty string means the
// entry is skipped altogether.
TEST(ListingFormat, LinesByKind) {
    SearchRec plain = Entry("a b.txt", File, 5);
    plain.LastWriteTime = {1767225600, 0}; // 2026-01-01 00:00:00 UTC
    // Creation is set equal to the write time so both facts read 20260101000000.
    plain.CreationTime = plain.LastWriteTime;
    const TListingClock clock = UtcClock();
    EXPECT_EQ(ListingLine(ListingKind::Names, plain, clock), "a b.txt\r\n");
    EXPECT_EQ(ListingLine(ListingKind::Long, plain, clock),
              "-rw-rw-rw-   1 ftp      ftp            5 Jan 01 00:00 a b.txt\r\n");
    EXPECT_EQ(ListingLine(ListingKind::Facts, plain, clock),
              "type=file;size=5;perm=fdrwa;create=20260101000000;modify=20260101000000; "
              "a b.txt\r\n");

    // A name with CR or LF would split its line: every kind leaves it out.
    for (const char* name : {"bad\nname", "bad\rname", "\r\n"}) {
        // The skip applies to each kind, and to names that are nothing but CR LF.
        for (ListingKind kind : {ListingKind::Names, ListingKind::Long, ListingKind::Facts}) {
            SCOPED_TRACE(static_cast<int>(kind));
            EXPECT_EQ(ListingLine(kind, Entry(name, File, 1), clock), "");
        }
    }
    // A volume label has no long line and no facts.
    EXPECT_EQ(ListingLine(ListingKind::Long, Entry("label", platform::faVolumeID), clock), "");
    // NLST leaves out "." and "..", which clients would fetch as files; LIST and MLSD keep them.
    for (const char* name : {".", ".."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ListingLine(ListingKind::Names, Entry(name, Dir), clock), "");
        EXPECT_NE(ListingLine(ListingKind::Long, Entry(name, Dir), clock), "");
        EXPECT_NE(ListingLine(ListingKind::Facts, Entry(name, Dir), clock), "");
    }
    EXPECT_EQ(ListingLine(ListingKind::Names, Entry(".profile", File, 1), clock), ".profile\r\n");
}

// Options count only when the argument's very first character is "-". The option word ends at the
// first whitespace, and spaces and tabs after it are skipped before the path. A lone "-" sets
// nothing and leaves an empty path.
TEST(ListingFormat, LsOptionsBeforeThePath) {
    struct Row {
        std::string argument;
        bool allEntries;
        bool dots; // "." and ".." too: "a", not ls's almost-all "A"
        std::string path;
    };
    const std::vector<Row> rows = {
        {"", false, false, ""},
        {"sub", false, false, "sub"},
        {"-a", true, true, ""},
        {"-A", true, false, ""},
        {"-LA", true, false, ""},
        {"-al", true, true, ""},
        {"-l", false, false, ""},
        {"-1", false, false, ""},
        {"-", false, false, ""},
        {"-la sub\\x y", true, true, "sub\\x y"},
        {"-l \t sub", false, false, "sub"},
        {"-F *.txt", false, false, "*.txt"},
        {"-la x", true, true, "x"},
        {"-l a", false, false, "a"},
        {"a -l", false, false, "a -l"}, // options only come first
        {" -a", false, false, " -a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.argument);
        // AllEntries comes from either "a" or "A", while DotEntries comes only from "a". Case
        // matters: "-LA" gives no dots.
        const TListingArgument parsed = ParseListingArgument(row.argument);
        EXPECT_EQ(parsed.AllEntries, row.allEntries);
        EXPECT_EQ(parsed.DotEntries, row.dots);
        EXPECT_EQ(parsed.Path, row.path);
    }
}

TEST(ListingFormat, LongLineUsesTheClocksZone) {
    SearchRec e = Entry("z.txt", File, 1);
    // 1767225540 is 23:59 on 31 December 2025 in UTC. Adding an hour moves it to 00:59 on 1
    // January 2026, which is ThisYear, so the line shows a time. Under UTC it stays in 2025, so
    // the line shows the year.
    e.LastWriteTime = {1767225540, 0}; // 2025-12-31 23:59:00 UTC
    TListingClock plusOneHour;
    plusOneHour.ToLocal = [](int64_t s) {
        return platform::utcCivilTime(s + 3600);
    };
    plusOneHour.CurrentYear = ThisYear;
    EXPECT_EQ(ListingLine(ListingKind::Long, e, plusOneHour),
              "-rw-rw-rw-   1 ftp      ftp            1 Jan 01 00:59 z.txt\r\n");
    EXPECT_EQ(ListingLine(ListingKind::Long, e, UtcClock()),
              "-rw-rw-rw-   1 ftp      ftp            1 Dec 31  2025 z.txt\r\n");
}
