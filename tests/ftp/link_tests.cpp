// Symbolic links in the served folder: a link whose target lies outside the home leads
// nowhere, whatever the command; a link whose target stays inside works like the target.

#include "FtpSite.h"

#include "tests/support/EventLoop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The home holds links out (absolute and relative, to a folder, a file and to nothing) and
// links that stay inside.
struct LinkSite : FtpSite {
    LinkSite() {
        // out and up both lead to ftp2, by an absolute and a relative link. A relative target such
        // as "../ftp2" resolves from the link's own folder, ftp.
        fs::create_symlink(native("ftp2"), native("ftp/out"));
        fs::create_symlink("../ftp2", native("ftp/up"));
        fs::create_symlink(native("outside.txt"), native("ftp/outfile"));
        // dangling points outside the home at a name that doesn't exist. in (relative to sub) and
        // infile stay inside.
        fs::create_symlink(native("nothing.txt"), native("ftp/dangling"));
        fs::create_symlink("sub", native("ftp/in"));
        fs::create_symlink(native("ftp/a.txt"), native("ftp/infile"));
        write("ftp/sub/b.txt", "inside");
    }
};

// One command row. A non-empty before lets an RNTO row have its RNFR sent first.
struct Row {
    std::string before; // sent first when not empty, its reply not checked
    std::string line;
    std::string reply;
};

TEST(Links, PathsThroughALinkOutOfTheHomeAreRefused) {
    LinkSite site;
    site.login();
    // Taken before the rows and compared after them, to show that no command reached outside the
    // home.
    const auto before = site.outsideSnapshot();
    const std::vector<Row> rows = {
        {"", "RETR out/secret.txt", "501 Cannot RETR. No permission"},
        {"", "RETR up/secret.txt", "501 Cannot RETR. No permission"},
        {"", "RETR outfile", "501 Cannot RETR. No permission"},
        {"", "STOR out/new.txt", "501 Cannot STOR. No permission"},
        {"", "STOR outfile", "501 Cannot STOR. No permission"},
        {"", "STOR dangling", "501 Cannot STOR. No permission"},
        {"", "APPE outfile", "550 APPE failed."},
        {"", "MKD out/newdir", "550 'No permission': can't create directory."},
        {"", "MKD up/newdir", "550 'No permission': can't create directory."},
        {"", "RMD out", "501 No permission"},
        {"", "DELE out/secret.txt", "501 No permission"},
        {"", "RNFR out/secret.txt", "501 No permission"},
        {"", "RNFR outfile", "501 No permission"},
        {"RNFR a.txt", "RNTO out/a.txt", "501 No permission"},
        {"RNFR a.txt", "RNTO up/a.txt", "501 No permission"},
        {"", "SIZE outfile", "501 No permission"},
        {"", "MD5 outfile", "550 MD5 SUM failed : 'No permission'."},
        {"", "MD5 out/secret.txt", "550 MD5 SUM failed : 'No permission'."},
        {"", "MFMT 20200101000000 outfile", "550 MDTM/MFMT cannot change date/time on this server"},
        {"", "CWD out", "501 CWD failed. No permission"},
        {"", "CWD up", "501 CWD failed. No permission"},
        {"", "LIST out", "451 Failed: No permission."},
        {"", "NLST outfile", "451 Failed: No permission."},
        {"", "MLSD up", "451 Failed: No permission."},
        {"", "MLST out/secret.txt", "501 No permission"},
    };
    for (const Row& row : rows) {
        if (!row.before.empty())
            site.cmd(row.before);
        EXPECT_EQ(site.cmd(row.line), row.reply) << row.line;
    }
    // After the refused CWDs the session still answers, and PWD gives 257.
    EXPECT_EQ(site.cmd("PWD").substr(0, 4), "257 ");
    EXPECT_EQ(site.outsideSnapshot(), before);
    EXPECT_TRUE(site.exists("ftp/a.txt"));
    // STOR through dangling must not have created the link's missing target.
    EXPECT_FALSE(site.exists("nothing.txt"));
}

// A link that stays inside acts as its target, while replies name the path through the link, as
// in\renamed rather than sub\renamed.
TEST(Links, LinksThatStayInsideWork) {
    LinkSite site;
    site.login();
    const std::vector<Row> rows = {
        {"", "SIZE infile", "213 5"},
        {"", "SIZE in/b.txt", "213 6"},
        {"", "MKD in/made", "257 \"" + site.clientPath("ftp/in/made/") + "\" directory created."},
        {"RNFR infile", "RNTO in/renamed",
         "250 File '" + site.inHome("infile") + "' renamed to '" + site.inHome("in\\renamed") +
             "'."},
        {"", "CWD in",
         "250 CWD command successful. \"" + site.clientPath("ftp/in/").substr(1) +
             "\" is current directory."},
        {"", "SIZE b.txt", "213 6"},
    };
    for (const Row& row : rows) {
        if (!row.before.empty())
            site.cmd(row.before);
        EXPECT_EQ(site.cmd(row.line), row.reply) << row.line;
    }
    // The new folder and the renamed file land in sub, the target of in.
    EXPECT_TRUE(site.exists("ftp/sub/made"));
    EXPECT_TRUE(site.exists("ftp/sub/renamed"));

    // A transfer through an inside link reads the target.
    const int port = site.client.pasv();
    ASSERT_GT(port, 0);
    // b.txt is found through the current folder in, set by the CWD above. The 150 reply comes
    // before the data connection is opened.
    ASSERT_EQ(site.cmd("RETR b.txt"), "150 Opening data connection for b.txt.");
    testsupport::RawSocket data;
    ASSERT_TRUE(data.connectTo("127.0.0.1", port));
    EXPECT_EQ(data.readToEnd(), "inside");
    data.close();
    // 226 comes only once the data socket has been read to its end and closed.
    EXPECT_EQ(site.client.readReply(), "226 File sent ok");
}

TEST(Links, TheServedFolderMayItselfBeALink) {
    FtpSite site;
    fs::create_symlink(site.native("ftp"), site.native("served"));
    const std::string served = site.local("served");
    // Every login gets the link served as its home, which points to ftp. Commands inside it work,
    // while a path climbing two levels up is still refused.
    site.ts.server->OnAuthenticate = [served](ftp::TFtpServer&, ftp::TFtpCtrlSocket& session,
                                              const std::string&, const std::string&, bool& ok) {
        ok = true;
        session.HomeDir = served;
    };
    site.login();
    EXPECT_EQ(site.cmd("SIZE a.txt"), "213 5");
    EXPECT_EQ(site.cmd("CWD sub").substr(0, 4), "250 ");
    EXPECT_EQ(site.cmd("MKD made").substr(0, 4), "257 ");
    EXPECT_TRUE(site.exists("ftp/sub/made"));
    EXPECT_EQ(site.cmd("SIZE ../../outside.txt"), "501 No permission");
}

} // namespace
