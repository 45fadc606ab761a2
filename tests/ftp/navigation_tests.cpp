// CWD, CDUP, PWD and XPWD through a real server: the directory rules, the home test and the
// two path options.

#include "FtpSite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ftp;

namespace {

std::string cwdOk(const std::string& localDir) {
    std::string shown = localDir;
    for (char& c : shown)
        if (c == '\\')
            c = '/';
    return "250 CWD command successful. \"" + shown + "\" is current directory.";
}

std::string pwdOf(const std::string& localDir) {
    std::string shown = localDir;
    for (char& c : shown)
        if (c == '\\')
            c = '/';
    return "257 \"/" + shown + "\" is current directory.";
}

const char* const kNoPermission = "501 CWD failed. No permission";

TEST(Navigation, RulesAndHomeTestFromTheSubdirectory) {
    FtpSite site;
    site.login();
    struct Row {
        std::string command;
        std::string reply; // empty: refused with "No permission"
        std::string directoryAfter;
    };
    const std::string home = site.homeDir();
    const std::string sub = site.inHome("sub\\");
    const std::vector<Row> rows = {
        {"CWD docs", cwdOk(sub + "docs\\"), sub + "docs\\"},
        {"CDUP", cwdOk(sub), sub},
        {"CWD ..", cwdOk(home), home},
        {"CWD sub", cwdOk(sub), sub},
        {"CWD .", cwdOk(sub), sub},
        {"CWD", cwdOk(sub), sub},
        {"CWD " + sub, cwdOk(sub), sub},
        // "/" is the home: a rooted name outside the home is taken from there.
        {"CWD /docs", cwdOk(home + "docs\\"), home + "docs\\"},
        {"CWD /", cwdOk(home), home},
        {"CWD /sub", cwdOk(sub), sub},
        {"CWD /sub/..", cwdOk(home), home},
        {"CWD /sub/", cwdOk(sub), sub},
        // A rooted name that lies in the home from the drive root keeps that meaning.
        {"CWD " + site.clientPath("ftp/sub").substr(3), cwdOk(sub), sub},
        // Above the home from either root.
        {"CWD /..", "", sub},
        {"CWD /a/../..", "501 CWD failed. Cannot accept relative path using dot notation", sub},
        // "/C:" alone is the drive root, outside the home; "C:" stays where it is.
        {"CWD /C:", "", sub},
        {"CWD /C:/", "", sub},
        {"CWD " + site.clientPath("ftp/other"), cwdOk(site.inHome("other\\")),
         site.inHome("other\\")},
        {"CWD " + site.clientPath("ftp/sub/").substr(1), cwdOk(sub), sub},
        {"CWD C:", cwdOk(sub), sub},
        {"CWD D:", "", sub},
        {"CWD D:docs", "501 CWD failed. Cannot accept path not relative to current directory", sub},
        {"CWD ../docs", "501 CWD failed. Cannot accept relative path using dot notation", sub},
        {"CWD ./docs", "501 CWD failed. Cannot accept relative path using dot notation", sub},
        {"CWD //server/share", "501 CWD failed. Cannot accept UNC path", sub},
        {"CWD x:y:z", "501 CWD failed. Invalid directory name syntax", sub},
        {"CWD sub:x", "501 CWD failed. Invalid directory name syntax", sub},
        // Siblings that share the home's text as a prefix, or differ only in case (on
        // Windows, where names ignore case, that is the home itself).
        {"CWD " + site.clientPath("ftp2"), "", sub},
#ifdef _WIN32
        {"CWD " + site.clientPath("FTP/sub"), cwdOk(site.local("FTP\\sub\\")),
         site.local("FTP\\sub\\")},
        {"CWD sub", cwdOk(site.local("FTP\\sub\\sub\\")), site.local("FTP\\sub\\sub\\")},
        {"CWD " + site.clientPath("ftp/sub"), cwdOk(sub), sub},
#else
        {"CWD " + site.clientPath("FTP"), "", sub},
#endif
        // A final ".." passes the rules but climbs out.
        {"CWD " + site.clientPath("ftp/.."), "", sub},
        {"CWD " + site.clientPath("ftp/sub/.."), cwdOk(home), home},
        {"CWD sub", cwdOk(sub), sub},
        {"CWD  \t", cwdOk(sub), sub},
    };
    ASSERT_EQ(site.cmd("CWD sub"), cwdOk(sub));
    for (const Row& row : rows) {
        const std::string expected = row.reply.empty() ? kNoPermission : row.reply;
        EXPECT_EQ(site.cmd(row.command), expected) << row.command;
        EXPECT_EQ(site.cmd("PWD"), pwdOf(row.directoryAfter)) << "after " << row.command;
    }
}

TEST(Navigation, CdupAtHomeIsRefusedAndPwdShowsHome) {
    FtpSite site;
    site.login();
    EXPECT_EQ(site.cmd("PWD"), pwdOf(site.homeDir()));
    EXPECT_EQ(site.cmd("XPWD"), pwdOf(site.homeDir()));
    EXPECT_EQ(site.cmd("CDUP"), kNoPermission);
    EXPECT_EQ(site.cmd("CWD .."), kNoPermission);
    EXPECT_EQ(site.cmd("CWD /.."), kNoPermission);
    EXPECT_EQ(site.cmd("CWD /C:"), kNoPermission);
    EXPECT_EQ(site.cmd("PWD"), pwdOf(site.homeDir()));
    EXPECT_EQ(site.cmd("CWD /"), cwdOk(site.homeDir()));
}

TEST(Navigation, LoginRuleFirst) {
    FtpSite site;
    ASSERT_TRUE(site.client.connect(site.ts.port()));
    site.client.readReply();
    for (const char* command : {"CWD sub", "CDUP", "PWD", "XPWD"})
        EXPECT_EQ(site.cmd(command), "530 Please login with USER and PASS.") << command;
}

TEST(Navigation, EmptyHomeRefusesEveryChange) {
    FtpSite site;
    site.ts.server->OnAuthenticate = [](TFtpServer&, TFtpCtrlSocket& client, const TFtpString&,
                                        const TFtpString&, bool&) {
        client.HomeDir = "";
    };
    site.login();
    EXPECT_EQ(site.cmd("CWD ."), kNoPermission);
    EXPECT_EQ(site.cmd("CDUP"), kNoPermission);
}

TEST(Navigation, HostMayRefuseAChange) {
    FtpSite site;
    std::vector<std::string> offered;
    site.ts.server->OnChangeDirectory = [&](TFtpServer&, TFtpCtrlSocket&, const TFtpString& dir,
                                            bool& allowed) {
        offered.push_back(dir);
        allowed = dir.find("locked") == std::string::npos;
    };
    site.login();
    EXPECT_EQ(site.cmd("CWD locked"), kNoPermission);
    EXPECT_EQ(site.cmd("CWD open"), cwdOk(site.inHome("open\\")));
    EXPECT_EQ(site.cmd("CWD /C:"), kNoPermission); // refused before the host is asked
    EXPECT_EQ(offered, (std::vector<std::string>{site.inHome("locked\\"), site.inHome("open\\")}));
}

TEST(Navigation, CwdCheckWithoutHomeConfinement) {
    FtpSite site({ftpsCwdCheck});
    site.login();
    const std::string home = site.homeDir();
    std::string shownMissing = site.clientPath("ftp/missing/").substr(1);
    EXPECT_EQ(site.cmd("CWD missing"), "550 CWD Failed to change directory to " + shownMissing);
    EXPECT_EQ(site.cmd("PWD"), pwdOf(home));
    // Only a folder can be entered: not a file, not a wildcard.
    EXPECT_EQ(site.cmd("CWD a.txt"),
              "550 CWD Failed to change directory to " + site.clientPath("ftp/a.txt/").substr(1));
    EXPECT_EQ(site.cmd("CWD s*"),
              "550 CWD Failed to change directory to " + site.clientPath("ftp/s*/").substr(1));
    EXPECT_EQ(site.cmd("CWD D:"), cwdOk("D:\\")); // a drive root is not checked
    EXPECT_EQ(site.cmd("CWD " + site.clientPath("ftp2")), cwdOk(site.local("ftp2\\")));
}

// The host's options: confined to the home, and only into folders that exist, as clients
// that probe with CWD whether a folder exists (to create it when not) need.
TEST(Navigation, HostOptionsEnterOnlyExistingFolders) {
    FtpSite site({ftpsCdupHome, ftpsCwdCheck});
    site.login();
    const std::string home = site.homeDir();
    auto refused = [&](const std::string& rel) {
        return "550 CWD Failed to change directory to " + site.clientPath(rel).substr(1);
    };
    struct Row {
        std::string command;
        std::string reply;
        std::string directoryAfter;
    };
    const std::vector<Row> rows = {
        {"CWD missing", refused("ftp/missing/"), home},
        {"CWD a.txt", refused("ftp/a.txt/"), home},
        {"CWD /missing/deeper", refused("ftp/missing/deeper/"), home},
        {"CWD sub", cwdOk(site.inHome("sub\\")), site.inHome("sub\\")},
        {"CWD missing", refused("ftp/sub/missing/"), site.inHome("sub\\")},
        {"CDUP", cwdOk(home), home},
        {"CWD /sub", cwdOk(site.inHome("sub\\")), site.inHome("sub\\")},
        {"CWD /", cwdOk(home), home},
        {"CDUP", kNoPermission, home},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(site.cmd(row.command), row.reply) << row.command;
        EXPECT_EQ(site.cmd("PWD"), pwdOf(row.directoryAfter)) << "after " << row.command;
    }
    // A client creating a folder it could not enter.
    EXPECT_EQ(site.cmd("MKD missing").substr(0, 4), "257 ");
    EXPECT_EQ(site.cmd("CWD missing"), cwdOk(site.inHome("missing\\")));
}

TEST(Navigation, WithoutOptionsAnyDirectoryIsAccepted) {
    FtpSite site(ftp::TFtpsOptions{});
    site.login();
    EXPECT_EQ(site.cmd("CWD missing"), cwdOk(site.inHome("missing\\")));
    EXPECT_EQ(site.cmd("CWD /"), cwdOk("C:\\"));
}

} // namespace
