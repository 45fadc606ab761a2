// The path model without sockets: directory rules, file-path building with and without the
// home confinement, and the text and time utilities of the file commands.

#include "ftp/commands/FileUtilities.h"
#include "ftp/commands/PathModel.h"
#include "ftp/core/FtpServer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace ftp;

namespace {

// Every row below that uses kCur starts from this directory, written with the trailing backslash
// that each directory result in the table also carries.
const char* const kCur = "C:\\ftp\\sub\\";

TEST(DirectoryRules, ExampleTable) {
    struct Row {
        std::string current;
        std::string assigned; // after slash conversion and trimming, as CWD assigns it
        std::string result;   // the new directory, or the error message
    };
    // Read off the rows: a plain name is appended with a closing backslash; ".." drops the last
    // name but stops at the drive root; a leading backslash roots the name on the current drive
    // unless a drive letter follows it; a bare drive letter keeps the current path only when it
    // matches "C:" exactly as written, so "c:" keeps the path under the lower-case letter and "D:"
    // goes to the root of D:.
    const std::vector<Row> rows = {
        {kCur, "docs", "C:\\ftp\\sub\\docs\\"},
        {kCur, "..", "C:\\ftp\\"},
        {"C:\\ftp\\", "..", "C:\\"},
        {"C:\\", "..", "C:\\"},
        {kCur, ".", kCur},
        {kCur, "", kCur},
        {kCur, kCur, kCur},
        {kCur, "\\docs", "C:\\docs\\"},
        {kCur, "\\C:\\ftp\\other", "C:\\ftp\\other\\"},
        {kCur, "\\C:", "C:\\"}, // the first step of walking PWD's path name by name
        {kCur, "\\c:", "c:\\"},
        {kCur, "\\C:\\", "C:\\"},
        {kCur, "C:\\ftp\\other\\", "C:\\ftp\\other\\"},
        {kCur, "C:", kCur},
        {kCur, "c:", "c:\\ftp\\sub\\"},
        {kCur, "D:", "D:\\"},
        {kCur, "D:docs", "Cannot accept path not relative to current directory"},
        {kCur, "..\\docs", "Cannot accept relative path using dot notation"},
        {kCur, ".\\docs", "Cannot accept relative path using dot notation"},
        {kCur, "\\ftp\\.\\x", "Cannot accept relative path using dot notation"},
        {kCur, "\\\\server\\share", "Cannot accept UNC path"},
        {kCur, "x:y:z", "Invalid directory name syntax"},
        {kCur, "sub:x", "Invalid directory name syntax"},
        {kCur, "a\\b", "C:\\ftp\\sub\\a\\b\\"},
        // The rules leave a final ".." as a name; the home test resolves it.
        {kCur, "\\ftp\\..", "C:\\ftp\\..\\"},
    };
    // A refused row yields the exception's message, so one string column can hold both the new
    // directory and the error text.
    for (const Row& row : rows) {
        std::string result;
        try {
            result = ApplyDirectoryRules(row.current, row.assigned);
        } catch (const FtpServerException& e) {
            result = e.what();
        }
        EXPECT_EQ(result, row.result) << row.current << " <- " << row.assigned;
    }
}

TEST(PathText, ResolveDotNames) {
    struct Row {
        std::string path, resolved;
    };
    // Traced: "C:\ftp\sub\..\a.txt" drops "sub" with its "..", and "C:\..\..\etc" cannot climb
    // above the drive root, so it becomes "C:\etc"; a doubled backslash collapses, a trailing one
    // stays as given, and names that merely contain dots are left alone.
    const std::vector<Row> rows = {
        {"C:\\ftp\\sub\\..\\a.txt", "C:\\ftp\\a.txt"},
        {"C:\\ftp\\.\\a.txt", "C:\\ftp\\a.txt"},
        {"C:\\ftp\\sub\\", "C:\\ftp\\sub\\"},
        {"C:\\ftp\\..\\", "C:\\"},
        {"C:\\ftp\\sub\\..", "C:\\ftp"},
        {"C:\\..\\..\\etc", "C:\\etc"},
        {"C:\\ftp\\\\a", "C:\\ftp\\a"},
        {"C:\\ftp\\a..b\\...", "C:\\ftp\\a..b\\..."},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ResolveDotNames(row.path), row.resolved) << row.path;
}

TEST(PathText, QuotedFolderPathIsWhatPwdShows) {
    // Backslashes become slashes, a leading slash is added and a missing trailing one supplied, so
    // a UNC path comes out with three leading slashes.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"C:\\ftp\\up\\x", "/C:/ftp/up/x/"},
        {"C:\\ftp\\up\\x\\", "/C:/ftp/up/x/"},
        {"C:\\", "/C:/"},
        {"C:\\say \"hi\"\\x", "/C:/say \"\"hi\"\"/x/"}, // quotes doubled (RFC 959)
        {"\\\\server\\share\\", "///server/share/"},
    };
    for (const auto& [folder, shown] : rows)
        EXPECT_EQ(QuotedFolderPath(folder), shown) << folder;
}

TEST(PathText, InsideHome) {
    struct Row {
        std::string path, home;
        bool inside;
    };
    // The match ends on a name boundary, so "C:\ftp2\" and "C:\ft" fall outside "C:\ftp". The home
    // may be given with or without its trailing backslash, the drive letter's case is ignored on
    // every platform, and an empty home contains nothing.
    const std::vector<Row> rows = {
        {"C:\\ftp\\", "C:\\ftp", true},      {"C:\\ftp\\sub\\a.txt", "C:\\ftp", true},
        {"C:\\ftp\\", "C:\\ftp\\", true},    {"c:\\ftp\\sub\\", "C:\\ftp", true},
        {"C:\\ftp2\\", "C:\\ftp", false},    {"C:\\ftp", "C:\\ftp", true},
        {"C:\\ft", "C:\\ftp", false},        {"C:\\", "C:\\ftp", false},
        {"D:\\ftp\\", "C:\\ftp", false},
#ifdef _WIN32
        {"C:\\FTP\\SUB\\", "C:\\ftp", true}, // Windows' names ignore case
#else
        {"C:\\FTP\\", "C:\\ftp", false}, // another folder on a case-sensitive file system
#endif
        {"C:\\x\\", "C:\\", true},           {"C:\\ftp\\", "", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IsInsideHome(row.path, row.home), row.inside) << row.path << " in " << row.home;
}

// BuildFilePath needs a server and a session; neither listens or connects here.
class BuildFilePathTest : public ::testing::Test {
protected:
    // Folds the exception into an "error: " string, so the tables compare successes and failures
    // alike.
    std::string build(const std::string& directory, const std::string& name) {
        try {
            return server.BuildFilePath(session, directory, name);
        } catch (const FtpServerException& e) {
            return std::string("error: ") + e.what();
        }
    }
    // Members are initialized in declaration order, so the server must stay above the session,
    // whose initializer calls server.reactor().
    TFtpServer server;
    TFtpCtrlSocket session{server.reactor()};
};

TEST_F(BuildFilePathTest, WithoutConfinement) {
    struct Row {
        std::string name, path;
    };
    // HomeDir is set below but ftpsCdupHome is not, so nothing is confined: "/a.txt" goes to the
    // drive root and "../a.txt" keeps its ".." unresolved. A lower-case drive followed by a slash
    // is upper-cased, and "c:x.txt" is taken relative to the current directory of C:.
    const std::vector<Row> rows = {
        {"a.txt", "C:\\ftp\\sub\\a.txt"},
        {"/a.txt", "C:\\a.txt"},
        {"../a.txt", "C:\\ftp\\sub\\..\\a.txt"},
        {"/C:/ftp/a.txt", "C:\\ftp\\a.txt"},
        {"D:/x.txt", "D:\\x.txt"},
        {"c:/x.txt", "C:\\x.txt"},
        {"c:x.txt", "C:\\ftp\\sub\\x.txt"},
        {"D:x.txt", "error: No current dir for 'D:'"},
        {"//server/share/a.txt", "\\\\server\\share\\a.txt"},
        {"", "C:\\ftp\\sub\\"},
        {" a.txt ", "C:\\ftp\\sub\\ a.txt "}, // never trimmed
    };
    session.HomeDir = "C:\\ftp";
    for (const Row& row : rows)
        EXPECT_EQ(build(kCur, row.name), row.path) << row.name;
    // With the current directory written as "c:\ftp\", the relative form "c:x.txt" finds no
    // current directory, and the message names the upper-cased drive.
    EXPECT_EQ(build("c:\\ftp\\", "c:x.txt"), "error: No current dir for 'C:'");
}

TEST_F(BuildFilePathTest, ConfinedToTheHomeDirectory) {
    struct Row {
        std::string name, path;
    };
    // With confinement every ".." is resolved, and any result that leaves the home, the drive root
    // included, is refused with "No permission". A drive-relative name such as "D:x.txt" still
    // fails for want of a current directory before any home check, and UNC names are refused
    // outright.
    const std::vector<Row> rows = {
        {"a.txt", "C:\\ftp\\sub\\a.txt"},
        {"../a.txt", "C:\\ftp\\a.txt"},
        {"./a.txt", "C:\\ftp\\sub\\a.txt"},
        {"/C:/ftp/a.txt", "C:\\ftp\\a.txt"},
        {"c:/ftp/sub/x.txt", "C:\\ftp\\sub\\x.txt"},
        {"", "C:\\ftp\\sub\\"},
        {"..", "C:\\ftp"},
        {"../", "C:\\ftp\\"},
        // Rooted names without a drive that lie outside the home are taken from the home.
        {"/a.txt", "C:\\ftp\\a.txt"},
        {"/", "C:\\ftp\\"},
        {"/etc/passwd", "C:\\ftp\\etc\\passwd"},
        {"/sub/../x", "C:\\ftp\\x"},
        {"/ftp/sub/x", "C:\\ftp\\sub\\x"}, // in the home from the drive root already
        {"/..", "error: No permission"},
        {"/../ftp2/a.txt", "error: No permission"},
        {"/a/../../x", "error: No permission"},
        {"/C:", "error: No permission"}, // the drive root
        {"/C:/", "error: No permission"},
        {"C:", "C:\\ftp\\sub\\"}, // the current directory of drive C:
        {"../../a.txt", "error: No permission"},
        {"sub2/../../../a.txt", "error: No permission"},
        {"/C:/ftp2/a.txt", "error: No permission"},
        {"/C:/ftp/../ftp2/a.txt", "error: No permission"},
        {"D:/x.txt", "error: No permission"},
        {"D:x.txt", "error: No current dir for 'D:'"},
        {"//server/share/a.txt", "error: Cannot accept UNC path"},
    };
    // Setting ftpsCdupHome is what switches on the confinement used by the rows above.
    session.Options = {ftpsCdupHome};
    session.HomeDir = "C:\\ftp";
    for (const Row& row : rows)
        EXPECT_EQ(build(kCur, row.name), row.path) << row.name;
}

TEST_F(BuildFilePathTest, HostNameReplacesTheComputation) {
    session.Options = {ftpsCdupHome};
    session.HomeDir = "C:\\ftp";
    std::string seenDirectory, seenName;
    // The hook sees the current directory and the name after slash conversion. Whatever it writes
    // to newName becomes the result; leaving newName untouched, as for "keep", lets the normal
    // computation run.
    server.OnBuildFilePath = [&](TFtpServer&, TFtpCtrlSocket&, const TFtpString& dir,
                                 const TFtpString& name, TFtpString& newName) {
        seenDirectory = dir;
        seenName = name;
        if (name != "keep")
            newName = "\\\\host\\" + name;
    };
    EXPECT_EQ(build(kCur, "/C:/x/y"), "\\\\host\\C:\\x\\y");
    EXPECT_EQ(seenDirectory, kCur);
    EXPECT_EQ(seenName, "C:\\x\\y"); // converted, leading backslash dropped
    EXPECT_EQ(build(kCur, "keep"), "C:\\ftp\\sub\\keep");
}

TEST(FileUtilities, MdtmTimeToDateTime) {
    struct Row {
        std::string text;
        double value; // as days since 1899-12-30
    };
    const double jan1st2020 = 43831.0;
    // The fraction is the part of a day: 12:00 is 0.5, and 500 ms is 0.5/86400. Text that is too
    // short, or has a month or day outside its plain range, gives 0; a date that passes that check
    // but does not exist, such as 30 February, year 0, hour 25 or minute 60, gives -1.
    const std::vector<Row> rows = {
        {"20200101000000", jan1st2020},
        {"20200101120000", jan1st2020 + 0.5},
        {"20200101000000.500", jan1st2020 + 0.5 / 86400},
        {"2020010100000", 0},   // too short
        {"20201301000000", 0},  // month 13
        {"20200100000000", 0},  // day 0
        {"20200132000000", 0},  // day 32
        {"20200230000000", -1}, // 30 February
        {"00000101000000", -1}, // year 0
        {"20200101250000", -1}, // hour 25
        {"20200101006000", -1}, // minute 60
        {"18991230000000", 0.0},
    };
    for (const Row& row : rows)
        EXPECT_NEAR(MdtmTimeToDateTime(row.text), row.value, 1e-9) << row.text;
}

TEST(FileUtilities, ParseSignedInt) {
    struct Row {
        std::string text;
        int value;
    };
    // Leading spaces are skipped and parsing stops at the first non-digit. The first sign
    // character decides the sign and any further signs are skipped: "+-+7" gives 7 and "-+7" gives
    // -7. With no digits the result is 0.
    const std::vector<Row> rows = {
        {"+60", 60}, {"-30", -30}, {"-050", -50}, {"  42x", 42}, {"-", 0},
        {"", 0},     {"x1", 0},    {"+-+7", 7},   {"-+7", -7},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ParseSignedInt(row.text), row.value) << row.text;
}

TEST(FileUtilities, ParseInt64Text) {
    struct Row {
        std::string text;
        int64_t value;
    };
    // Leading spaces are skipped and digits are read up to the first non-digit; "-5" gives 0,
    // because a minus is not a digit.
    const std::vector<Row> rows = {
        {"0", 0},
        {"  5368709120", 5368709120},
        {"123abc", 123},
        {"", 0},
        {"abc", 0},
        {"-5", 0},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", INT64_MIN}, // wraps: the caller refuses a negative offset
    };
    for (const Row& row : rows)
        EXPECT_EQ(ParseInt64Text(row.text), row.value) << row.text;
}

TEST(FileUtilities, DateTimeRoundTrip) {
    // The last millisecond of 2107 is encoded and must decode back to the same seven fields.
    const auto value = EncodeDateTime(2107, 12, 31, 23, 59, 59, 999);
    ASSERT_TRUE(value.has_value());
    const TDecodedTime t = DecodeDateTime(*value);
    EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond}),
              (std::vector<int>{2107, 12, 31, 23, 59, 59, 999}));
    // A minute added as a fraction lands on the minute.
    const TDecodedTime plus = DecodeDateTime(MdtmTimeToDateTime("20200101235959") + 1 / 1440.0);
    // 23:59:59 plus 1/1440 of a day, one minute, rolls over to 00:00:59 on day 2.
    EXPECT_EQ((std::vector<int>{plus.day, plus.hour, plus.minute, plus.second}),
              (std::vector<int>{2, 0, 0, 59}));
    // EncodeDateTime returns an empty optional for a day the calendar lacks: 2021 is not a leap
    // year, 2024 is.
    EXPECT_FALSE(EncodeDateTime(2021, 2, 29, 0, 0, 0, 0).has_value());
    EXPECT_TRUE(EncodeDateTime(2024, 2, 29, 0, 0, 0, 0).has_value());
}

} // namespace
