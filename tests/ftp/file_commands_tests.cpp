// DELE, RNFR/RNTO, MKD, RMD, SIZE and MDTM/MFMT through a real server on real files.

#include "FtpSite.h"

#include "platform/LocalTime.h"
#include "tests/support/FileFacts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

using namespace ftp;
using testsupport::utcSeconds;

namespace {

// Reads a file's modification time in whole seconds. rel is relative to the site's root, so files
// in the served folder carry the "ftp/" prefix.
int64_t mtimeOf(const FtpSite& site, const std::string& rel) {
    return testsupport::mtimeSeconds(site.native(rel));
}

// Sets the time on disk directly, so MDTM queries can be checked against a known UTC instant
// without going through the server.
void setMtime(const FtpSite& site, const std::string& rel, int64_t seconds) {
    testsupport::setMtimeSeconds(site.native(rel), seconds);
}

// Each of the ten commands, the XMKD and XRMD aliases included, is refused with 530 before login.
// After login the bare verbs, and names behind a drive prefix with no current folder, fail with
// 501 or 550.
TEST(FileCommands, WithoutParameterOrLogin) {
    FtpSite site;
    ASSERT_TRUE(site.client.connect(site.ts.port()));
    site.client.readReply();
    // The << suffix names the failing command in the message, since one EXPECT serves the whole
    // loop.
    for (const char* command : {"DELE a.txt", "RNFR a.txt", "RNTO b.txt", "MKD x", "XMKD x",
                                "RMD sub", "XRMD sub", "SIZE a.txt", "MDTM a.txt", "MFMT a.txt"})
        EXPECT_EQ(site.cmd(command), "530 Please login with USER and PASS.") << command;
    site.login();
    struct Row {
        std::string command, reply;
    };
    const std::vector<Row> rows = {
        {"DELE", "501 Syntax error in parameter."},
        {"RNFR", "501 Syntax error is parameter."},
        {"RNTO", "501 Syntax error in parameter."},
        {"MKD", "501 Syntax error in parameter."},
        {"RMD", "501 Syntax error in parameter."},
        {"SIZE", "501 Syntax error in parameter."},
        {"MDTM", "501 Syntax error in MDTM/MFMT parameter."},
        {"MFMT", "501 Syntax error in MDTM/MFMT parameter."},
        {"DELE D:x", "501 No current dir for 'D:'"},
        {"MKD D:x", "550 'No current dir for 'D:'': can't create directory."},
    };
    for (const Row& row : rows)
        EXPECT_EQ(site.cmd(row.command), row.reply) << row.command;
    // None of the refused commands may have touched the prepared a.txt or the sub folder.
    EXPECT_TRUE(site.exists("ftp/a.txt") && site.exists("ftp/sub"));
}

TEST(FileCommands, DeleteFilesButNeverDirectories) {
    FtpSite site;
    std::vector<std::string> notified;
    // Records each path and sum it is given. After the four DELE attempts below, only the one
    // successful delete appears, and with an empty sum.
    site.ts.server->OnMd5Calculated = [&](TFtpServer&, TFtpCtrlSocket&, const TFtpString& path,
                                          const TFtpString& sum) {
        notified.push_back(path + "|" + sum);
    };
    site.login();
    // DELE does not act on a folder: sub is reported as missing and stays on disk.
    EXPECT_EQ(site.cmd("DELE sub"), "550 '" + site.inHome("sub") + "': no such file or directory.");
    EXPECT_TRUE(site.exists("ftp/sub"));
    EXPECT_EQ(site.cmd("DELE a.txt"), "250 File '" + site.inHome("a.txt") + "' deleted.");
    EXPECT_FALSE(site.exists("ftp/a.txt"));
    // A second DELE of the same name finds nothing, so the reply turns from 250 to 550.
    EXPECT_EQ(site.cmd("DELE a.txt"),
              "550 '" + site.inHome("a.txt") + "': no such file or directory.");
    site.write("ftp/ro.txt", "x");
    // A read-only file gives 450 rather than 550, which separates "exists but can't be removed"
    // from "doesn't exist".
    testsupport::makeReadOnly(site.native("ftp/ro.txt"));
    EXPECT_EQ(site.cmd("DELE ro.txt"),
              "450 File '" + site.inHome("ro.txt") + "' can't be deleted.");
    EXPECT_EQ(notified, (std::vector<std::string>{site.inHome("a.txt") + "|"}));
}

// Handlers can veto a command through allowed, or rewrite the path it acts on. Each veto has its
// own fixed reply, and nothing on disk may change.
TEST(FileCommands, ValidateEventsRefuseOrRedirect) {
    FtpSite site;
    auto refuse = [](TFtpServer&, TFtpCtrlSocket&, TFtpString&, bool& allowed) {
        allowed = false;
    };
    site.ts.server->OnValidateDele = refuse;
    site.ts.server->OnValidateRnFr = refuse;
    site.ts.server->OnValidateRmd = refuse;
    // Leaves allowed untouched and redirects the path. SIZE a.txt then reports b.txt's ten bytes
    // of "0123456789" instead of a.txt's five.
    site.ts.server->OnValidateSize = [&](TFtpServer&, TFtpCtrlSocket&, TFtpString& path, bool&) {
        path = site.inHome("b.txt");
    };
    site.ts.server->OnMakeDirectory = [](TFtpServer&, TFtpCtrlSocket&, const TFtpString&,
                                         bool& allowed) {
        allowed = false;
    };
    site.ts.server->OnValidateMfmt = refuse;
    site.write("ftp/b.txt", "0123456789");
    site.login();
    EXPECT_EQ(site.cmd("DELE a.txt"), "550 Cannot delete.");
    EXPECT_EQ(site.cmd("RNFR a.txt"), "500 Cannot RNFR.");
    EXPECT_EQ(site.cmd("RMD sub"), "500 Cannot remove directory.");
    EXPECT_EQ(site.cmd("MKD new"), "550 '" + site.inHome("new") + "': can't create directory.");
    EXPECT_EQ(site.cmd("SIZE a.txt"), "213 10");
    EXPECT_EQ(site.cmd("MFMT 20200101000000 a.txt"), "501 Permission Denied");
    // RNTO is only reached after an accepted RNFR. So the RNFR veto is cleared and an RNTO veto
    // added, letting the refusal come from the destination check.
    site.ts.server->OnValidateRnTo = refuse;
    site.ts.server->OnValidateRnFr = nullptr;
    EXPECT_EQ(site.cmd("RNFR a.txt").substr(0, 4), "350 ");
    EXPECT_EQ(site.cmd("RNTO c.txt"), "500 Cannot RNTO.");
    EXPECT_TRUE(site.exists("ftp/a.txt") && site.exists("ftp/sub") && !site.exists("ftp/new"));
}

// The RNFR source survives a refused RNTO, so several destinations can be tried in turn, and an
// existing file or folder is never overwritten. After a successful rename the source still names
// the old, now missing path.
TEST(FileCommands, RenameFilesAndDirectoriesWithoutReplacing) {
    FtpSite site;
    site.write("ftp/b.txt", "bee");
    site.login();
    const std::string a = site.inHome("a.txt"), b = site.inHome("b.txt"), c = site.inHome("c.txt");
    EXPECT_EQ(site.cmd("RNFR missing"),
              "550 '" + site.inHome("missing") + "': no such file or directory.");
    // With no RNFR yet the source is empty, which shows in the reply as ''.
    EXPECT_EQ(site.cmd("RNTO x.txt"), "550 '': no such file or directory."); // no RNFR yet

    EXPECT_EQ(site.cmd("RNFR a.txt"), "350 File exists, ready for destination name.");
    EXPECT_EQ(site.cmd("RNTO b.txt"), "553 '" + b + "': file already exists.");
    EXPECT_EQ(site.read("ftp/a.txt"), "hello");
    EXPECT_EQ(site.read("ftp/b.txt"), "bee");
    // No new RNFR is sent here: a.txt from the earlier RNFR is still the source, and an existing
    // folder also counts as an existing target.
    EXPECT_EQ(site.cmd("RNTO sub"), "553 '" + site.inHome("sub") + "': file already exists.");

    EXPECT_EQ(site.cmd("RNTO c.txt"), "250 File '" + a + "' renamed to '" + c + "'.");
    EXPECT_EQ(site.read("ftp/c.txt"), "hello");
    // The source is still a.txt after the rename to c.txt, so this RNTO finds nothing to move.
    EXPECT_EQ(site.cmd("RNTO d.txt"), "550 '" + a + "': no such file or directory.");

    site.write("ftp/sub/inner.txt", "in");
    EXPECT_EQ(site.cmd("RNFR sub"), "350 File exists, ready for destination name.");
    EXPECT_EQ(site.cmd("RNTO moved"),
              "250 File '" + site.inHome("sub") + "' renamed to '" + site.inHome("moved") + "'.");
    EXPECT_EQ(site.read("ftp/moved/inner.txt"), "in");
    EXPECT_EQ(site.cmd("RNFR c.txt").substr(0, 4), "350 ");
    // Reply paths join components with a backslash even when the client sent a slash.
    EXPECT_EQ(site.cmd("RNTO moved/c.txt"),
              "250 File '" + c + "' renamed to '" + site.inHome("moved\\c.txt") + "'.");
    EXPECT_EQ(site.cmd("RNFR moved/c.txt").substr(0, 4), "350 ");
    // A destination inside a missing folder gives 450, since the source itself exists.
    EXPECT_EQ(site.cmd("RNTO nodir/c.txt"),
              "450 File '" + site.inHome("moved\\c.txt") + "' can't be renamed.");
}

// MKD answers 257 with the client-side path in double quotes. An existing folder, a missing parent
// or a bad character gives "can't create", while an existing file gives "already exists". RMD
// refuses files, missing names and non-empty folders.
TEST(FileCommands, MakeAndRemoveDirectories) {
    FtpSite site;
    site.login();
    // The new folder as PWD would show it, in double quotes (RFC 959).
    EXPECT_EQ(site.cmd("MKD new"),
              "257 \"" + site.clientPath("ftp/new/") + "\" directory created.");
    EXPECT_TRUE(std::filesystem::is_directory(site.native("ftp/new")));
    EXPECT_EQ(site.cmd("XMKD new"), "550 '" + site.inHome("new") + "': can't create directory.");
    EXPECT_EQ(site.cmd("MKD a.txt"),
              "550 '" + site.inHome("a.txt") + "': file or directory already exists.");
    // x doesn't exist, and MKD does not create it as a parent of y.
    EXPECT_EQ(site.cmd("MKD x/y"), "550 '" + site.inHome("x\\y") + "': can't create directory.");
    EXPECT_EQ(site.cmd("MKD bad*name"),
              "550 '" + site.inHome("bad*name") + "': can't create directory.");

    EXPECT_EQ(site.cmd("RMD a.txt"), "550 '" + site.inHome("a.txt") + "': can't remove directory.");
    EXPECT_TRUE(site.exists("ftp/a.txt"));
    EXPECT_EQ(site.cmd("RMD none"), "550 '" + site.inHome("none") + "': no such directory.");
    // An empty file is enough to make the folder non-empty.
    site.write("ftp/new/f", "");
    EXPECT_EQ(site.cmd("RMD new"), "550 '" + site.inHome("new") + "': can't remove directory.");
    std::filesystem::remove(site.native("ftp/new/f"));
    // The trailing slash is accepted and kept, as a backslash, in the reply.
    EXPECT_EQ(site.cmd("XRMD new/"), "250 '" + site.inHome("new\\") + "': directory removed.");
    EXPECT_FALSE(site.exists("ftp/new"));
}

TEST(FileCommands, SizeIsSixtyFourBit) {
    FtpSite site;
    // 5 << 30 is 5368709120, and plus one gives 5368709121. That is beyond any 32-bit count, so a
    // truncated size would show in the reply.
    const int64_t size = (int64_t{5} << 30) + 1;
    site.write("ftp/big.bin", "");
    std::filesystem::resize_file(site.native("ftp/big.bin"), size); // sparse where it can be
    site.login();
    EXPECT_EQ(site.cmd("SIZE big.bin"), "213 5368709121");
    EXPECT_EQ(site.cmd("SIZE a.txt"), "213 5");
    // SIZE of a folder gives the same reply as a name that doesn't exist.
    EXPECT_EQ(site.cmd("SIZE sub"), "550 Command failed: File not found.");
    EXPECT_EQ(site.cmd("SIZE none"), "550 Command failed: File not found.");
}

// A fixed zone without daylight saving, two hours east of UTC, restored afterwards.
class MdtmTest : public ::testing::Test {
protected:
#ifdef _WIN32
    // Windows takes the zone from the system when the program starts; the test list runs
    // these tests once more in that zone (tests/ftp/CMakeLists.txt).
    void SetUp() override {
        // The skip message ties a bias of -120 minutes to UTC+2. In any other zone the expected
        // local-to-UTC shifts below would not hold.
        if (platform::currentUtcBiasMinutes() != -120)
            GTEST_SKIP() << "needs the zone UTC+2 without daylight saving";
    }
#else
    // Saves TZ and sets the POSIX zone "<+02>-2": named +02, two hours east of UTC, with no
    // daylight saving rule. tzset makes the C library reread TZ before later local-time
    // conversions.
    void SetUp() override {
        if (const char* tz = std::getenv("TZ"))
            oldZone_ = tz;
        setenv("TZ", "<+02>-2", 1);
        tzset();
    }
    // An empty saved value, whether TZ was unset or set to nothing, ends in unsetenv. tzset again
    // so later tests see the restored zone.
    void TearDown() override {
        if (oldZone_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", oldZone_.c_str(), 1);
        tzset();
    }
#endif
    // As a member it is built before SetUp runs, so only the commands sent from the test bodies
    // are handled in UTC+2.
    FtpSite site;

private:
    std::string oldZone_;
};

TEST_F(MdtmTest, QueryAnswersUtcToTheSecond) {
    site.login();
    setMtime(site, "ftp/a.txt", utcSeconds(2021, 3, 4, 5, 6, 7));
    EXPECT_EQ(site.cmd("MDTM a.txt"), "213 20210304050607.000");
    EXPECT_EQ(site.cmd("MDTM sub"), "550 '" + site.inHome("sub") + "': no such file or directory.");
    // A lone 14-digit argument is read as a time with no file name. The name then resolves to the
    // home folder, which MDTM reports as missing.
    EXPECT_EQ(site.cmd("MDTM 20210101000000"),
              "550 '" + site.homeDir() + "': no such file or directory.");
    setMtime(site, "ftp/a.txt", utcSeconds(1975, 1, 1, 0, 0, 0));
    // A 1975 time cannot be reported, and the reply differs from the one for a missing file.
    EXPECT_EQ(site.cmd("MDTM a.txt"), "550 UTC File time retrieval failed");
    // One second later than the first time, so the reply must change to show the file was read
    // afresh.
    setMtime(site, "ftp/a.txt", utcSeconds(2021, 3, 4, 5, 6, 8));
    EXPECT_EQ(site.cmd("MDTM a.txt"), "213 20210304050608.000");
    // A name of 14 digits is taken as a time.
    site.write("ftp/20210101000000", "");
    EXPECT_EQ(site.cmd("MDTM 20210101000000"),
              "550 '" + site.homeDir() + "': no such file or directory.");
}

// MDTM with no suffix takes local time, so 03:04:05 in UTC+2 is stored as 01:04:05 UTC. With a
// suffix it takes UTC shifted by that many minutes: +60 gives 04:04:05 and -30 gives 02:34:05.
TEST_F(MdtmTest, SetLocalUtcAndZoneSuffix) {
    site.login();
    struct Row {
        std::string command, reply;
        int64_t mtime;
    };
    // MFMT takes UTC and ignores the suffix (03:04:06+60 stays 03:04:06), and answers 213 where
    // MDTM answers 253. The last row, 2107-12-31 23:59:59 local, is 21:59:59 UTC.
    const std::vector<Row> rows = {
        {"MDTM 20200102030405 a.txt", "253 Date/time changed OK", utcSeconds(2020, 1, 2, 1, 4, 5)},
        {"MDTM 20200102030405+60 a.txt", "253 Date/time changed OK",
         utcSeconds(2020, 1, 2, 4, 4, 5)},
        {"MDTM 20200102030405-30 a.txt", "253 Date/time changed OK",
         utcSeconds(2020, 1, 2, 2, 34, 5)},
        {"MFMT 20200102030405 a.txt", "213 Date/time changed OK", utcSeconds(2020, 1, 2, 3, 4, 5)},
        {"MFMT 20200102030406+60 a.txt", "213 Date/time changed OK",
         utcSeconds(2020, 1, 2, 3, 4, 6)},
        {"MDTM 21071231235959 a.txt", "253 Date/time changed OK",
         utcSeconds(2107, 12, 31, 21, 59, 59)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(site.cmd(row.command), row.reply) << row.command;
        EXPECT_EQ(mtimeOf(site, "ftp/a.txt"), row.mtime) << row.command;
    }
    // Odd seconds are kept exactly, so a time set is the time read back.
    EXPECT_EQ(site.cmd("MDTM a.txt"), "213 21071231215959.000");
}

// Invalid days, hour 25 and 1899 are syntax errors. 1975 and 2110 parse but are refused, as are a
// missing file, a folder, a read-only file and a drive prefix.
TEST_F(MdtmTest, BadTimesAndFilesLeaveTheFileAlone) {
    site.login();
    setMtime(site, "ftp/a.txt", 1600000000);
    site.write("ftp/ro.txt", "");
    testsupport::makeReadOnly(site.native("ftp/ro.txt"));
    struct Row {
        std::string command, reply;
    };
    const std::vector<Row> rows = {
        {"MFMT a.txt", "501 Syntax error in MDTM/MFMT parameter."},
        {"MDTM 20200230000000 a.txt", "501 Syntax error in MDTM/MFMT parameter."},
        {"MDTM 20200101250000 a.txt", "501 Syntax error in MDTM/MFMT parameter."},
        {"MFMT 18991231000000 a.txt", "501 Syntax error in MDTM/MFMT parameter."},
        {"MFMT 19750101000000 a.txt", "550 MDTM/MFMT cannot change date/time on this server"},
        {"MFMT 21100101000000 a.txt", "550 MDTM/MFMT cannot change date/time on this server"},
        {"MFMT 20200101000000 none.txt",
         "550 '" + site.inHome("none.txt") + "': no such file or directory."},
        {"MFMT 20200101000000 sub", "550 '" + site.inHome("sub") + "': no such file or directory."},
        {"MFMT 20200101000000 ro.txt", "550 MDTM/MFMT cannot change date/time on this server"},
        {"MDTM D:x.txt", "550 MDTM/MFMT cannot change date/time on this server"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(site.cmd(row.command), row.reply) << row.command;
    // No failed command may have changed the time set before the rows ran.
    EXPECT_EQ(mtimeOf(site, "ftp/a.txt"), 1600000000);
}

} // namespace

namespace {

// Like the Windows file system, every command finds a name in another case.
TEST(FileCommands, NamesInAnotherCaseFindTheEntry) {
    FtpSite site;
    site.write("ftp/Readme.txt", "read me");
    ASSERT_TRUE(std::filesystem::create_directory(site.native("ftp/EmptyDir")));
    site.login();
    struct Row {
        std::string command, replyStart;
    };
    const std::vector<Row> rows = {
        {"SIZE README.TXT", "213 7"},
        {"MLST readme.TXT", "250-Listing readme.TXT"},
        {"MD5 README.txt", "251 \"README.txt\" "},
        {"MDTM README.TXT", "213 "},
        {"RNFR README.TXT", "350 "},
        {"RNTO readme.txt", "250 "}, // a rename that only changes the case
        {"RMD EMPTYDIR", "250 "},
        {"DELE A.TXT", "250 "},
    };
    for (const Row& row : rows) {
        // rfind(prefix, 0) == 0 is a prefix test, since it only matches starting at position 0.
        // The rows run in order, so RNFR, RNTO and the later rows see the effects of the ones
        // before.
        EXPECT_EQ(site.cmd(row.command).rfind(row.replyStart, 0), 0u) << row.command;
    }
    // The folder holds the name in its new case (looked up by listing the folder: a file
    // system that ignores case would find the old spelling too).
    std::vector<std::string> names;
    // On a file system that ignores case, exists("ftp/Readme.txt") would still succeed, so the
    // names are compared as the folder lists them.
    for (const auto& entry : std::filesystem::directory_iterator(site.native("ftp")))
        names.push_back(entry.path().filename().string());
    EXPECT_NE(std::find(names.begin(), names.end(), "readme.txt"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "Readme.txt"), names.end());
    EXPECT_EQ(site.read("ftp/readme.txt"), "read me");
    EXPECT_FALSE(site.exists("ftp/EmptyDir"));
    EXPECT_FALSE(site.exists("ftp/a.txt"));
    // Another entry in another case is still an existing target.
    site.write("ftp/other.txt", "other");
    ASSERT_EQ(site.cmd("RNFR readme.txt").substr(0, 4), "350 ");
    // OTHER.TXT matches other.txt apart from case, so it counts as an existing target and
    // other.txt keeps its content.
    EXPECT_EQ(site.cmd("RNTO OTHER.TXT").substr(0, 4), "553 ");
    EXPECT_EQ(site.read("ftp/other.txt"), "other");
}

TEST(FileCommands, ReadOnlyFilesCanBeRenamedButNotDeleted) {
    FtpSite site;
    site.write("ftp/ro.txt", "ro");
    // Mode 0444 leaves no write bit. The server refuses DELE with 450, yet RNFR/RNTO succeeds and
    // the content moves with the name.
    ASSERT_EQ(chmod(site.native("ftp/ro.txt").c_str(), 0444), 0);
    site.login();
    EXPECT_EQ(site.cmd("DELE ro.txt").substr(0, 4), "450 ");
    ASSERT_EQ(site.cmd("RNFR ro.txt").substr(0, 4), "350 ");
    EXPECT_EQ(site.cmd("RNTO ro2.txt").substr(0, 4), "250 ");
    EXPECT_EQ(site.read("ftp/ro2.txt"), "ro");
}

// The served folder itself is never a target, whichever way it is named.
TEST(FileCommands, TheHomeFolderIsNeverRemovedOrMoved) {
    FtpSite site;
    // Emptying the home first means an RMD allowed on it would actually succeed. remove on sub
    // returns true only because that folder is empty.
    ASSERT_TRUE(std::filesystem::remove(site.native("ftp/a.txt")));
    ASSERT_TRUE(std::filesystem::remove(site.native("ftp/sub")));
    site.login();
    // Three spellings of the home: ".", its client path, and "sub/..", the last through a folder
    // that no longer exists.
    for (const std::string& name :
         {std::string("."), site.clientPath("ftp"), std::string("sub/..")}) {
        SCOPED_TRACE(name);
        // Only the start of the reply is checked, since the path it names depends on the spelling.
        EXPECT_EQ(site.cmd("RMD " + name).rfind("550 '", 0), 0u);
        EXPECT_EQ(site.cmd("XRMD " + name).rfind("550 '", 0), 0u);
        EXPECT_EQ(site.cmd("DELE " + name).rfind("550 '", 0), 0u);
        EXPECT_EQ(site.cmd("RNFR " + name), "500 Cannot RNFR.");
    }
    EXPECT_TRUE(std::filesystem::is_directory(site.native("ftp")));
}

} // namespace
