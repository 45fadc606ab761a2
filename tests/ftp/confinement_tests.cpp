// Every command that builds a path refuses one outside the home directory, and nothing
// outside it is read, changed or created.

#include "FtpSite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Command {
    std::string pattern;      // "%s" stands for the escaping path
    std::string noPermission; // reply for a path outside the home
    std::string unc;          // reply for a network path
    std::string before;       // sent first when not empty
};

const std::vector<Command> kCommands = {
    {"CWD %s", "501 CWD failed. No permission", "501 CWD failed. Cannot accept UNC path", ""},
    {"DELE %s", "501 No permission", "501 Cannot accept UNC path", ""},
    {"RNFR %s", "501 No permission", "501 Cannot accept UNC path", ""},
    {"RNTO %s", "501 No permission", "501 Cannot accept UNC path", "RNFR ../a.txt"},
    {"MKD %s", "550 'No permission': can't create directory.",
     "550 'Cannot accept UNC path': can't create directory.", ""},
    {"XMKD %s", "550 'No permission': can't create directory.",
     "550 'Cannot accept UNC path': can't create directory.", ""},
    {"RMD %s", "501 No permission", "501 Cannot accept UNC path", ""},
    {"SIZE %s", "501 No permission", "501 Cannot accept UNC path", ""},
    {"MDTM %s", "550 MDTM/MFMT cannot change date/time on this server",
     "550 MDTM/MFMT cannot change date/time on this server", ""},
    {"MDTM 20200101000000 %s", "550 MDTM/MFMT cannot change date/time on this server",
     "550 MDTM/MFMT cannot change date/time on this server", ""},
    {"MFMT 20200101000000 %s", "550 MDTM/MFMT cannot change date/time on this server",
     "550 MDTM/MFMT cannot change date/time on this server", ""},
};

const char* const kDotNotation = "501 CWD failed. Cannot accept relative path using dot notation";

std::string withPath(const std::string& pattern, const std::string& path) {
    const size_t at = pattern.find("%s");
    return pattern.substr(0, at) + path + pattern.substr(at + 2);
}

TEST(Confinement, PathsOutsideTheHomeAreRefusedByEveryCommand) {
    FtpSite site;
    site.login();
    ASSERT_EQ(site.cmd("CWD sub").substr(0, 4), "250 ");
    // Every escaping path stays inside the temporary base folder, so that a fault here can
    // only damage the test's own files.
    const std::vector<std::string> outside = {
        "../../outside.txt",
        "../../ftp2",
        "../../ftp2/secret.txt",
        "../../ftp2/new",
        "sub2/../../../outside.txt",
        site.clientPath("outside.txt"),     // /C:/base/outside.txt
        site.clientPath("ftp2/secret.txt"), // a sibling sharing the home's prefix
#ifndef _WIN32
        site.clientPath("FTP/x.txt"), // a sibling differing only in case (on Windows the home)
#endif
        site.clientPath("ftp/../outside.txt"),
        "c:" + site.clientPath("outside.txt").substr(3),
        "D:/x.txt",
        "D:/",
        // Rooted names climb from the home as from the drive root; "/C:" is the drive root.
        "/..",
        "/../outside.txt",
        "/../ftp2/secret.txt",
        "/a/../../outside.txt",
        "/C:",
        "/C:/",
        "/C:/outside.txt",
    };
    const auto before = site.outsideSnapshot();
    for (const Command& command : kCommands) {
        for (const std::string& path : outside) {
            if (!command.before.empty()) {
                ASSERT_EQ(site.cmd(command.before).substr(0, 4), "350 ");
            }
            const std::string line = withPath(command.pattern, path);
            const std::string reply = site.cmd(line);
            // The directory rules refuse a relative CWD with ".." before the home test.
            if (reply != kDotNotation || line.rfind("CWD ", 0) != 0) {
                EXPECT_EQ(reply, command.noPermission) << line;
            }
        }
        for (const char* path : {"//server/share/x.txt", "\\\\server\\share"}) {
            if (!command.before.empty()) {
                site.cmd(command.before);
            }
            const std::string line = withPath(command.pattern, path);
            EXPECT_EQ(site.cmd(line), command.unc) << line;
        }
    }
    EXPECT_EQ(site.outsideSnapshot(), before);
    EXPECT_EQ(site.cmd("PWD"), "257 \"" + site.clientPath("ftp/sub/") + "\" is current directory.");
    EXPECT_TRUE(site.exists("ftp/a.txt")); // no RNTO moved it out
}

// Clients see the home as "/": rooted names without a drive that lie outside the home from
// the drive root are taken from the home, and reach nothing outside it.
TEST(Confinement, RootedNamesAreTakenFromTheHome) {
    FtpSite site;
    site.login();
    ASSERT_EQ(site.cmd("CWD sub").substr(0, 4), "250 ");
    const auto before = site.outsideSnapshot();
    const std::string noBase = site.clientPath("").substr(3); // "/base/", no drive
    EXPECT_EQ(site.cmd("SIZE /a.txt"), "213 5");
    EXPECT_EQ(site.cmd("SIZE " + noBase + "outside.txt"), "550 Command failed: File not found.");
    EXPECT_EQ(site.cmd("SIZE " + noBase + "ftp/a.txt"), "213 5"); // in the home from the root
    EXPECT_EQ(site.cmd("SIZE /sub/../a.txt"), "213 5");
    EXPECT_EQ(site.cmd("MKD /new"),
              "257 \"" + site.clientPath("ftp/new/") + "\" directory created.");
    EXPECT_EQ(site.cmd("RNFR /a.txt"), "350 File exists, ready for destination name.");
    EXPECT_EQ(site.cmd("RNTO /new/b.txt"), "250 File '" + site.inHome("a.txt") + "' renamed to '" +
                                               site.inHome("new\\b.txt") + "'.");
    EXPECT_EQ(site.cmd("DELE /new/b.txt"), "250 File '" + site.inHome("new\\b.txt") + "' deleted.");
    EXPECT_EQ(site.cmd("RMD /new/"), "250 '" + site.inHome("new\\") + "': directory removed.");
    EXPECT_EQ(site.outsideSnapshot(), before);
}

TEST(Confinement, CdupCannotLeaveTheHome) {
    FtpSite site;
    site.login();
    EXPECT_EQ(site.cmd("CDUP"), "501 CWD failed. No permission");
}

TEST(Confinement, InsidePathsAreResolvedInReplies) {
    FtpSite site;
    site.login();
    site.cmd("CWD sub");
    EXPECT_EQ(site.cmd("SIZE ../a.txt"), "213 5");
    EXPECT_EQ(site.cmd("RNFR ./../a.txt"), "350 File exists, ready for destination name.");
    EXPECT_EQ(site.cmd("RNTO ../sub/../b.txt"),
              "250 File '" + site.inHome("a.txt") + "' renamed to '" + site.inHome("b.txt") + "'.");
    EXPECT_EQ(site.cmd("DELE " + site.clientPath("ftp/sub/../b.txt")),
              "250 File '" + site.inHome("b.txt") + "' deleted.");
}

} // namespace
