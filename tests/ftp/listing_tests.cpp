// Listings over real connections: LIST, NLST and MLSD through the data connection, MLST on
// the control connection, the search rules, the events and the failure replies.

#include "ftp/commands/ListingFormat.h"
#include "ftp/commands/ListingStream.h"
#include "tests/ftp/TransferSession.h"
#include "tests/support/SocketCompat.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QDateTime>
#include <QDir>
#include <QTimeZone>

#include <algorithm>
#include <regex>

using namespace transfertest;

namespace {

constexpr int ThisYear = 2026;

// Lines dated in UTC by a clock that says it is ThisYear.
class FixedClockServer : public ftp::TFtpServer {
public:
    ftp::TListingClock ListingClock() const override {
        ftp::TListingClock clock;
        clock.ToLocal = [](int64_t s) {
            return platform::utcCivilTime(s);
        };
        clock.CurrentYear = ThisYear;
        return clock;
    }
};

struct Site {
    Site() : ts(std::make_unique<FixedClockServer>()), root(ts) {
        root.write("readme.txt", std::string(1234, 'r'));
        setModified("readme.txt", 2026, 1, 5, 13, 45);
        QDir(QString::fromStdString(ts.rootNative())).mkpath("shows/deep");
        root.write("shows/act1.show", "1");
        root.write("shows/act2.show", "2");
        root.write("shows/notes.txt", "n");
        root.write("shows/deep/x.txt", "x");
        QDir(QString::fromStdString(ts.rootNative())).mkpath("empty");
        QDir(QString::fromStdString(ts.rootNative())).mkpath("crlf");
#ifdef _WIN32
        // Windows names hold no control characters, and a file is hidden by its attribute.
        root.write(".hidden", "h");
        SetFileAttributesW(QString::fromStdString(root.native(".hidden")).toStdWString().c_str(),
                           FILE_ATTRIBUTE_HIDDEN);
#else
        root.write("crlf/bad\r\nname.txt", "x");
        root.write(".hidden", "h");
#endif
        root.write("SETUP.EXE", "");
        QFile(QString::fromStdString(root.native("SETUP.EXE"))).resize(4294967296); // sparse
        setModified("SETUP.EXE", 1999, 12, 31, 23, 59);
        QFile::setPermissions(QString::fromStdString(root.native("SETUP.EXE")),
                              QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    }
    void setModified(const std::string& name, int y, int mo, int d, int h, int mi) {
        QFile f(QString::fromStdString(root.native(name)));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc()),
                                  QFileDevice::FileModificationTime));
    }
    std::string local(const std::string& name) const {
        return ts.rootLocal() + "\\" + name;
    }

    TestServer ts;
    Root root;
};

// Runs a listing command over a fresh data connection; returns the listing, and the final
// reply in *final (or the refusal when there was no 150).
std::string Listing(Session& s, Mode mode, const std::string& command, std::string* final) {
    if (!s.open(mode))
        return "<open failed>";
    const std::string first = s.cmd(command);
    if (first != "150 Opening data connection for directory list.") {
        *final = first;
        return "<no listing>";
    }
    RawSocket data = s.connectData();
    std::string bytes = data.readToEnd();
    data.close();
    *final = s.reply();
    return bytes;
}

std::vector<std::string> Lines(const std::string& listing) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = listing.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(listing.substr(start, end - start));
    EXPECT_EQ(start, listing.size()) << "listing does not end in CR LF";
    return lines;
}

} // namespace

TEST(Listing, LongLinesInEveryMode) {
    Site site;
    Session s(site.ts);
    for (Mode mode : {Mode::Passive, Mode::Active, Mode::ExtendedPassive, Mode::ExtendedActive}) {
        SCOPED_TRACE(ModeName(mode));
        std::string final;
        const auto lines = Lines(Listing(s, mode, "LIST", &final));
        EXPECT_EQ(final, "226 File sent ok");
        // No "." and "..": a plain LIST leaves them out, as ls does.
        ASSERT_EQ(lines.size(), 5u);
        const std::regex dir(
            R"(drw-rw-rw-   1 ftp      ftp            0 \w{3} \d\d [ \d]\d[:\d]\d\d )");
        EXPECT_TRUE(std::regex_search(lines[0], dir) && lines[0].substr(54) == "crlf") << lines[0];
        EXPECT_EQ(lines[1].substr(54), "empty");
        EXPECT_EQ(lines[2], "-rw-rw-rw-   1 ftp      ftp         1234 Jan 05 13:45 readme.txt");
        EXPECT_EQ(lines[3], "-r-xr-xr-x   1 ftp      ftp   4294967296 Dec 31  1999 SETUP.EXE");
        EXPECT_EQ(lines[4].substr(54), "shows");
    }
}

TEST(Listing, SearchPatternsOptionsAndHiddenEntries) {
    Site site;
    struct Row {
        std::string command;
        std::string listing; // "<no listing>" when refused before the data connection
        std::string final;
    };
    const std::string sent = "226 File sent ok";
    const std::string none = "<no listing>";
    const std::string all = "crlf\r\nempty\r\nreadme.txt\r\nSETUP.EXE\r\nshows\r\n";
    const std::string withHidden = ".hidden\r\n" + all;
    auto missing = [](const std::string& name) {
        return "550 '" + name + "': no such file or directory.";
    };
    const std::vector<Row> rows = {
        {"NLST", all, sent},
        // A first word starting with "-" holds ls options; "a" and "A" add hidden entries.
        {"NLST -la", withHidden, sent},
        {"NLST -AL", withHidden, sent},
        {"NLST -aL", withHidden, sent},
        {"NLST -a", withHidden, sent},
        {"NLST -A", withHidden, sent},
        {"NLST -l", all, sent},
        {"NLST -1", all, sent},
        {"NLST -la empty/", "", sent},
        {"NLST -l *.txt", "readme.txt\r\n", sent},
        {"NLST -la x", none, missing("x")},
        {"NLST empty", "", sent}, // an empty folder is an empty listing
        {"NLST empty/", "", sent},
        {"NLST *.txt", "readme.txt\r\n", sent},
        {"NLST s*", "SETUP.EXE\r\nshows\r\n", sent},
        {"NLST empty/*.txt", "", sent}, // a wildcard matching nothing too
        {"NLST crlf/", "", sent},       // the name holding CR LF is left out
        {"NLST .hidden", "", sent},     // it exists, but is not listed without "-a"
        {"NLST -a .hidden", ".hidden\r\n", sent},
        // A name without wildcards that names nothing is an error, not a listing.
        {"NLST nosuch", none, missing("nosuch")},
        {"NLST nosuch/", none, missing("nosuch/")},
        {"NLST readme.txt/", none, missing("readme.txt/")},
        {"LIST nosuch/", none, missing("nosuch/")},
        {"MLSD nosuch", none, missing("nosuch")},
        {"NLST -l", all, sent}, // the session goes on as before
    };
    Session s(site.ts);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        std::string final;
        EXPECT_EQ(Listing(s, Mode::Passive, row.command, &final), row.listing);
        EXPECT_EQ(final, row.final);
    }
    // LIST keeps "." and ".." with its options.
    std::string final;
    const auto lines = Lines(Listing(s, Mode::Active, "LIST -a", &final));
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0].substr(54), ".");
    EXPECT_EQ(lines[1].substr(54), "..");
    EXPECT_EQ(lines[2].substr(54), ".hidden");
}

#ifndef _WIN32
// NLST takes names and types from the folder itself where it can; it must still list exactly
// the entries LIST lists: links followed (a dangling one left out), special files only with
// "-a".
TEST(Listing, NamesListTheEntriesLongLinesDo) {
    Site site;
    const std::string dir = site.ts.rootNative() + "/";
    ASSERT_EQ(::symlink("readme.txt", (dir + "to-file").c_str()), 0);
    ASSERT_EQ(::symlink("shows", (dir + "to-folder").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir + "dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir + "pipe").c_str(), 0600), 0);
    Session s(site.ts);
    for (const std::string options : {"", "-a "}) {
        SCOPED_TRACE(options);
        std::string final;
        std::vector<std::string> fromLong;
        for (const std::string& line :
             Lines(Listing(s, Mode::Passive, "LIST " + options, &final))) {
            const std::string name = line.substr(54);
            if (name != "." && name != "..")
                fromLong.push_back(name + "\r\n");
        }
        std::string expected;
        for (const std::string& line : fromLong)
            expected += line;
        EXPECT_EQ(Listing(s, Mode::Passive, "NLST " + options, &final), expected);
        EXPECT_EQ(final, "226 File sent ok");
        EXPECT_NE(expected.find("to-folder"), std::string::npos);
        EXPECT_EQ(expected.find("dangling"), std::string::npos);
        EXPECT_EQ(expected.find("pipe") != std::string::npos, !options.empty());
    }
}
#endif

TEST(Listing, EmptySubdirectoryInEachFormat) {
    Site site;
    Session s(site.ts);
    ASSERT_EQ(s.cmd("CWD empty").substr(0, 4), "250 ");
    std::string final;
    EXPECT_EQ(Listing(s, Mode::Passive, "NLST", &final), "");
    EXPECT_EQ(final, "226 File sent ok");
    EXPECT_EQ(Listing(s, Mode::Passive, "LIST", &final), "");
    EXPECT_EQ(final, "226 File sent ok");
    // "." and ".." with "-a", as the search of a subdirectory returns them.
    const auto longLines = Lines(Listing(s, Mode::Passive, "LIST -a", &final));
    ASSERT_EQ(longLines.size(), 2u);
    EXPECT_EQ(longLines[0].substr(0, 41), "drw-rw-rw-   1 ftp      ftp            0 ");
    EXPECT_EQ(longLines[0].substr(53), " .");
    EXPECT_EQ(longLines[1].substr(53), " ..");
    // MLSD keeps them as its typed cdir and pdir lines, which clients skip by their type.
    const auto facts = Lines(Listing(s, Mode::Passive, "MLSD", &final));
    ASSERT_EQ(facts.size(), 2u);
    const std::regex cdir(R"(type=cdir;size=0;perm=fdelcmp;create=\d{14};modify=\d{14}; \.)");
    const std::regex pdir(R"(type=pdir;size=0;perm=fdelcmp;create=\d{14};modify=\d{14}; \.\.)");
    EXPECT_TRUE(std::regex_match(facts[0], cdir)) << facts[0];
    EXPECT_TRUE(std::regex_match(facts[1], pdir)) << facts[1];
    EXPECT_EQ(final, "226 File sent ok");
    // The folder named from its parent lists the same.
    ASSERT_EQ(s.cmd("CDUP").substr(0, 4), "250 ");
    for (const char* command : {"MLSD empty", "MLSD empty/"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Lines(Listing(s, Mode::Passive, command, &final)), facts);
    }
    EXPECT_EQ(Lines(Listing(s, Mode::Passive, "LIST -a empty", &final)).size(), 2u);
    const auto named = Lines(Listing(s, Mode::Passive, "MLSD readme.txt", &final));
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].substr(named[0].size() - 11), " readme.txt");
    ASSERT_EQ(s.cmd("CWD empty").substr(0, 4), "250 ");
    // MLST without a name reports the first entry of the current directory.
    const std::string first = s.cmd("MLST");
    EXPECT_TRUE(
        std::regex_match(first, std::regex("250-Listing \\*\\.\\*\r\n " + facts[0].substr(0, 30) +
                                           R"(create=\d{14};modify=\d{14}; \.)" + "\r\n250 END")))
        << first;
}

// Which entries a listing command's argument selects: a folder named by its path is listed
// by its contents (with or without a trailing slash), a file name lists that file, wildcards
// what they match; NLST's names begin with the folder part of the argument as written.
TEST(Listing, AFolderNamedByItsPathListsItsContents) {
    Site site;
    struct Row {
        std::string command;
        std::string names; // the listed names, comma-separated
    };
    const std::string shows = "act1.show,act2.show,deep,notes.txt";
    const std::string root = "crlf,empty,readme.txt,SETUP.EXE,shows";
    const std::vector<Row> rows = {
        {"LIST shows", shows},
        {"LIST shows/", shows},
        {"LIST -a shows", ".,.." + std::string(",") + shows},
        {"LIST -la shows/", ".,..," + shows},
        {"LIST -l shows", shows},
        {"LIST -A shows", shows}, // ls's almost-all: hidden entries, but not "." and ".."
        {"LIST shows/deep", "x.txt"},
        {"LIST .", root},
        {"LIST /", root},
        {"LIST readme.txt", "readme.txt"},
        {"LIST shows/notes.txt", "notes.txt"},
        {"LIST shows/*.show", "act1.show,act2.show"},
        {"LIST empty", ""},
        {"LIST -a empty", ".,.."},
        {"MLSD shows", ".,..," + shows},
        {"MLSD shows/", ".,..," + shows},
        {"MLSD shows/notes.txt", "notes.txt"},
        {"NLST shows", "shows/act1.show,shows/act2.show,shows/deep,shows/notes.txt"},
        {"NLST shows/", "shows/act1.show,shows/act2.show,shows/deep,shows/notes.txt"},
        {"NLST -a shows", "shows/act1.show,shows/act2.show,shows/deep,shows/notes.txt"},
        {"NLST shows/deep", "shows/deep/x.txt"},
        {"NLST shows/*.show", "shows/act1.show,shows/act2.show"},
        {"NLST ./shows/n*", "./shows/notes.txt"},
        {"NLST /shows/notes.txt", "/shows/notes.txt"},
        {"NLST shows/deep/x.txt", "shows/deep/x.txt"},
        {"NLST readme.txt", "readme.txt"},
        {"NLST *.txt", "readme.txt"},
        {"NLST .", "./crlf,./empty,./readme.txt,./SETUP.EXE,./shows"},
        // From inside a folder, its parent and a sibling's folder.
        {"CWD shows/deep", ""},
        {"LIST ..", "act1.show,act2.show,deep,notes.txt"},
        {"NLST ../deep", "../deep/x.txt"},
        {"NLST", "x.txt"},
    };
    Session s(site.ts);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        if (row.command.rfind("CWD ", 0) == 0) {
            EXPECT_EQ(s.cmd(row.command).substr(0, 4), "250 ");
            continue;
        }
        std::string final;
        std::string names;
        for (const std::string& line : Lines(Listing(s, Mode::Passive, row.command, &final))) {
            const bool facts = row.command.rfind("MLSD", 0) == 0;
            const bool longLine = row.command.rfind("LIST", 0) == 0;
            names += (names.empty() ? "" : ",") + (facts      ? line.substr(line.find("; ") + 2)
                                                   : longLine ? line.substr(54)
                                                              : line);
        }
        EXPECT_EQ(names, row.names);
        EXPECT_EQ(final, "226 File sent ok");
    }
}

// The replies of the commands that clients read a result from: exact, before and after the
// login, in either network protocol.
TEST(Listing, RepliesClientsReadRight) {
    Site site;
    struct Row {
        std::string command;
        std::string reply;
    };
    const std::string features =
        "211-Extensions supported:\r\n  SIZE\r\n  EPRT\r\n  EPSV\r\n"
        "  REST STREAM\r\n  MDTM\r\n  MDTM YYYYMMDDHHMMSS[+-TZ] filename\r\n"
        "  MLST size*;type*;perm*;create*;modify*;\r\n  MFMT\r\n  MD5\r\n"
        "  TVFS\r\n  UTF8\r\n211 END";
    const std::string home = "/" + site.ts.rootLocal();
    std::string homeShown = home;
    for (char& c : homeShown)
        if (c == '\\')
            c = '/';
    const std::vector<Row> beforeLogin = {
        {"FEAT", features},
        {"SITE HELP", "530 Please login with USER and PASS."},
        {"EPSV", "530 Please login with USER and PASS."},
        {"EPRT |1|127.0.0.1|2000|", "530 Please login with USER and PASS."},
    };
    const std::vector<Row> loggedIn = {
        {"FEAT", features},
        {"MKD made", "257 \"" + homeShown + "/made/\" directory created."},
        {"MKD made/inner/", "257 \"" + homeShown + "/made/inner/\" directory created."},
        {"CWD made",
         "250 CWD command successful. \"" + homeShown.substr(1) + "/made/\" is current directory."},
        {"PWD", "257 \"" + homeShown + "/made/\" is current directory."},
        {"MKD /top", "257 \"" + homeShown + "/top/\" directory created."},
        {"MKD inner", "550 '" + site.local("made\\inner") + "': can't create directory."},
        {"CDUP",
         "250 CWD command successful. \"" + homeShown.substr(1) + "/\" is current directory."},
        {"MKD made", "550 '" + site.local("made") + "': can't create directory."},
        {"SITE CHMOD 644 readme.txt", "200 SITE CHMOD command ok."},
        {"SITE chmod 0755 shows/", "200 SITE CHMOD command ok."},
        {"SITE CHMOD 644 /shows/deep/x.txt", "200 SITE CHMOD command ok."},
        {"SITE CHMOD 644 nosuch.txt",
         "550 '" + site.local("nosuch.txt") + "': no such file or directory."},
        {"SITE CHMOD 644 ../outside.txt", "501 No permission"},
        {"SITE CHMOD 999 readme.txt", "501 Syntax error in parameter."},
        {"SITE CHMOD 644", "501 Syntax error in parameter."},
        {"SITE HELP", "214 Syntax: SITE CHMOD <mode> <file>"},
        {"SITE UMASK 022", "500 'SITE UMASK 022': command not understood."},
        {"SITE", "500 'SITE ': command not understood."},
        {"EPSV 2", "522 Network protocol not supported, use (1)"},
        {"EPSV x", "501 Invalid EPSV command."},
        {"EPRT |2|::1|2000|", "522 Network protocol not supported, use (1)"},
        {"EPRT |1|127.0.0.1|2000|", "200 EPRT command successful."},
        {"EPRT |1|127.0.0.2|2000|", "501 Invalid EPRT command."},
    };
    RawFtpClient anon;
    ASSERT_TRUE(anon.connect(site.ts.port()));
    anon.readReply();
    for (const Row& row : beforeLogin)
        EXPECT_EQ(anon.cmd(row.command), row.reply) << row.command;
    Session s(site.ts);
    for (const Row& row : loggedIn)
        EXPECT_EQ(s.cmd(row.command), row.reply) << row.command;
    EXPECT_TRUE(QDir(QString::fromStdString(site.root.native("made/inner"))).exists());
    EXPECT_EQ(s.cmd("EPSV").substr(0, 39), "229 Entering Extended Passive Mode (|||");
    EXPECT_EQ(s.cmd("EPSV 1").substr(0, 39), "229 Entering Extended Passive Mode (|||");

    // On an IPv6 control connection PASV and PORT have no room for the address.
    if (!testsupport::sock::hasIPv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback address ::1";
    TestServer any(nullptr, "any");
    Session v6(any, "", "::1");
    const std::vector<Row> ipv6 = {
        {"PASV", "522 Network protocol not supported, use EPSV."},
        {"PORT 127,0,0,1,7,208", "522 Network protocol not supported, use EPRT."},
        {"EPSV 1", "522 Network protocol not supported, use (2)"},
        {"EPRT |1|127.0.0.1|2000|", "522 Network protocol not supported, use (2)"},
        {"EPRT |2|::1|2000|", "200 EPRT command successful."},
        {"EPRT |2|::2|2000|", "501 Invalid EPRT command."},
        {"EPRT |2|::1|1023|", "501 Invalid EPRT command."},
        {"EPSV ALL", "200 EPSV ALL command successful."},
        {"EPRT |2|::1|2000|", "503 EPRT not allowed after EPSV ALL."},
        {"PASV", "503 PASV not allowed after EPSV ALL."},
        {"PORT 127,0,0,1,7,208", "503 PORT not allowed after EPSV ALL."},
    };
    for (const Row& row : ipv6)
        EXPECT_EQ(v6.cmd(row.command), row.reply) << row.command;
    EXPECT_EQ(v6.cmd("EPSV 2").substr(0, 39), "229 Entering Extended Passive Mode (|||");
}

TEST(Listing, FactsOfFilesAndDirectories) {
    Site site;
    Session s(site.ts);
    std::string final;
    const auto facts = Lines(Listing(s, Mode::Passive, "MLSD", &final));
    ASSERT_EQ(facts.size(), 7u);
    const std::string stamp = R"(create=\d{14};modify=)";
    EXPECT_TRUE(std::regex_match(
        facts[3], std::regex("type=dir;size=0;perm=fdelcmp;" + stamp + R"(\d{14}; empty)")))
        << facts[3];
    EXPECT_TRUE(std::regex_match(facts[4], std::regex("type=file;size=1234;perm=fdrwa;" + stamp +
                                                      "20260105134500; readme.txt")))
        << facts[4];
    EXPECT_TRUE(std::regex_match(facts[5], std::regex("type=file;size=4294967296;perm=rw;" + stamp +
                                                      "19991231235900; SETUP.EXE")))
        << facts[5];

    struct Row {
        std::string command;
        std::string reply; // a regular expression
    };
    const std::vector<Row> rows = {
        {"MLST readme.txt", "250-Listing readme.txt\r\n type=file;size=1234;perm=fdrwa;" + stamp +
                                "20260105134500; readme.txt\r\n250 END"},
        {"MLST shows/", "550 'shows/': no such file or directory\\."},
        {"MLST shows", "250-Listing shows\r\n type=dir;size=0;perm=fdelcmp;" + stamp +
                           R"(\d{14}; shows)" + "\r\n250 END"},
        {"MLST nosuch", "550 'nosuch': no such file or directory\\."},
        {"MLST .hidden", "550 '\\.hidden': no such file or directory\\."},
        {"MLST crlf/b*", "550 'crlf/b\\*': no such file or directory\\."},
        {"MLST D:x", "501 No current dir for 'D:'"},
        {"MLST ../..", "501 No permission"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        const std::string reply = s.cmd(row.command);
        EXPECT_TRUE(std::regex_match(reply, std::regex(row.reply))) << reply;
    }
}

TEST(Listing, FailedListingDiscardsThePassiveConnection) {
    Site site;
    Session s(site.ts);
    struct Row {
        std::string command;
        std::string reply;
    };
    const std::vector<Row> rows = {
        {"LIST D:x", "451 Failed: No current dir for 'D:'."},
        {"NLST ../..", "451 Failed: No permission."},
        {"MLSD ../x", "451 Failed: No permission."},
        {"LIST nosuch/", "550 'nosuch/': no such file or directory."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        const int port = s.client.pasv();
        ASSERT_GT(port, 0);
        EXPECT_EQ(s.cmd(row.command), row.reply);
        // The client's connection is taken; nothing is sent on it, and its close brings no
        // reply.
        RawSocket data;
        ASSERT_TRUE(data.connectTo("127.0.0.1", port));
        EXPECT_EQ(data.readSome(300), "");
        data.close();
        EXPECT_EQ(s.cmd("NOOP").substr(0, 4), "200 ");
        EXPECT_TRUE(pumpUntil([&] { return !s.server()->PassiveMode; }));
    }
    // In active mode without a PORT there is nowhere to connect to.
    Session fresh(site.ts);
    const std::string reply = fresh.cmd("LIST");
    EXPECT_EQ(reply.substr(0, 12), "451 Failed: ") << reply;
}

TEST(Listing, RefusedBeforeLogin) {
    Site site;
    RawFtpClient anon;
    ASSERT_TRUE(anon.connect(site.ts.port()));
    anon.readReply();
    for (const char* command : {"LIST", "NLST", "MLSD", "MLST", "MD5 readme.txt"})
        EXPECT_EQ(anon.cmd(command), "530 Please login with USER and PASS.") << command;
}

TEST(Listing, RunningTransferIsLeftAlone) {
    Site site;
    const std::string bytes = Pattern(8 * 1024 * 1024, 3);
    site.root.write("big.bin", bytes);
    Session s(site.ts);
    ASSERT_TRUE(s.open(Mode::Passive));
    ASSERT_EQ(s.cmd("RETR big.bin"), "150 Opening data connection for big.bin.");
    RawSocket data = s.connectData();
    ASSERT_TRUE(pumpUntil([&] { return s.server()->DataSessionOpen; }));
    for (const char* command : {"LIST", "NLST", "MLSD"})
        EXPECT_EQ(s.cmd(command), "451 Failed: Data connection is busy.") << command;
    EXPECT_TRUE(data.readToEnd() == bytes);
    data.close();
    EXPECT_EQ(s.reply(), "226 File sent ok");
}

// The names of running listings together stay under the server's cap: a listing beyond it is
// refused while others hold memory, never when it would be alone, and the memory is given back
// as the listings are sent.
TEST(Listing, ListingsBeyondTheMemoryCapAreRefusedUntilOthersEnd) {
    Site site;
    QDir(QString::fromStdString(site.ts.rootNative())).mkpath("many");
    constexpr int Entries = 300;
    for (int i = 0; i < Entries; ++i)
        site.root.write("many/cue-" + std::to_string(i) + ".asc", "");
    ftp::TFtpServer& server = *site.ts.server;
    server.ListingMemoryMaxBytes = 1; // smaller than any listing
    Session first(site.ts), second(site.ts);
    // Alone, a listing larger than the cap still runs; its client is slow to connect.
    ASSERT_TRUE(first.open(Mode::Passive));
    ASSERT_EQ(first.cmd("LIST many/"), "150 Opening data connection for directory list.");
    const std::size_t held = server.ListingMemory().Held();
    EXPECT_GE(held, std::size_t{Entries} * 10);
    // Refused whatever its size while others hold the cap, and refused when it would pass it.
    for (const std::size_t cap : {std::size_t{1}, held + held / 2}) {
        server.ListingMemoryMaxBytes = cap;
        std::vector<const char*> commands = {"LIST many/", "NLST many/", "MLSD many/"};
        if (cap == 1)
            commands.push_back("LIST");
        for (const char* command : commands) {
            SCOPED_TRACE(std::string(command) + ", cap " + std::to_string(cap));
            const int port = second.client.pasv();
            ASSERT_GT(port, 0);
            EXPECT_EQ(second.cmd(command),
                      "450 Too many large listings in progress; try again later.");
            // As after any failed listing, a connection to the passive port gets nothing.
            RawSocket data;
            ASSERT_TRUE(data.connectTo("127.0.0.1", port));
            EXPECT_EQ(data.readSome(200), "");
            data.close();
            EXPECT_EQ(second.cmd("NOOP").substr(0, 4), "200 ");
        }
    }
    EXPECT_EQ(server.ListingMemory().Held(), held);
    RawSocket data = first.connectData();
    EXPECT_EQ(Lines(data.readToEnd()).size(), std::size_t{Entries}); // without "." and ".."
    data.close();
    EXPECT_EQ(first.reply(), "226 File sent ok");
    EXPECT_EQ(server.ListingMemory().Held(), 0u);
    // Once it has been sent, the refused client's listing runs.
    std::string final;
    EXPECT_EQ(Lines(Listing(second, Mode::Passive, "NLST many/", &final)).size(),
              std::size_t{Entries});
    EXPECT_EQ(final, "226 File sent ok");
}

// Memory is handed back to the system only after large listings: small ones, however many,
// keep theirs for the next (handing it back costs the next listing its page faults again).
TEST(ListingMemory, OnlyLargeListingsHandMemoryBack) {
    auto memory = std::make_shared<ftp::TListingMemory>();
    constexpr std::size_t Cap = 16 << 20;
    for (int i = 0; i < 1000; ++i) {
        ftp::TListingMemory::Share share = memory->Take(200 * 1024, Cap);
        ASSERT_TRUE(share);
        share.Shrink(100 * 1024);
    }
    EXPECT_EQ(memory->Held(), 0u);
    EXPECT_EQ(memory->Returns(), 0);
    // A large one, given back as it is sent: once when it ends.
    {
        ftp::TListingMemory::Share large = memory->Take(4 << 20, Cap);
        for (std::size_t left = 4 << 20; left > 0; left -= 64 * 1024)
            large.Shrink(left - 64 * 1024);
        EXPECT_EQ(memory->Returns(), 1);
    }
    // While another listing goes on, each 16 MiB the large ones give back goes back.
    ftp::TListingMemory::Share running = memory->Take(1024, Cap);
    EXPECT_FALSE(memory->Take(Cap, Cap)); // beyond the cap beside another
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(memory->Take(4 << 20, Cap));
    EXPECT_EQ(memory->Returns(), 2);
    // Alone, a listing beyond the cap runs.
    running = ftp::TListingMemory::Share();
    EXPECT_TRUE(memory->Take(2 * Cap, Cap));
}

TEST(Listing, EventsRedirectReplaceAndAlter) {
    Site site;
    ftp::TFtpServer& server = *site.ts.server;
    std::vector<std::string> seen;
    std::string replaceWith;
    server.OnBuildDirectory = [&](ftp::TFtpServer&, ftp::TFtpCtrlSocket& client, std::string& dir,
                                  bool detailed) {
        seen.push_back("build " + dir + (detailed ? " detailed" : ""));
        if (dir == "sub\\x")
            dir = "empty\\";
        if (!replaceWith.empty()) {
            auto stream = std::make_unique<ftp::TListingStream>();
            stream->Append(replaceWith);
            stream->Seek(2); // sent from where the handler left it
            client.TransferStream = std::move(stream);
        }
    };
    server.OnAlterDirectory = [&](ftp::TFtpServer&, ftp::TFtpCtrlSocket& client, std::string& dir,
                                  bool detailed) {
        seen.push_back("alter " + dir + (detailed ? " detailed" : ""));
        auto& listing = dynamic_cast<ftp::TListingStream&>(*client.TransferStream);
        listing.Append("extra\r\n");
    };
    Session s(site.ts);
    std::string final;
    EXPECT_EQ(Listing(s, Mode::Passive, "NLST sub/x", &final), "extra\r\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"build sub\\x", "alter empty\\"}));

    seen.clear();
    replaceWith = "custom\r\n";
    EXPECT_EQ(Listing(s, Mode::Passive, "MLSD", &final), "stom\r\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"build  detailed"}));
    EXPECT_EQ(final, "226 File sent ok");

    seen.clear();
    s.cmd("MLST readme.txt");
    EXPECT_TRUE(seen.empty());
}

TEST(Listing, DriveRoot) {
    // A session at the drive root, unconfined: the search gives no "." and ".." there.
    TestServer ts;
    ts.server->Options = {};
    ts.server->OnAuthenticate = [](ftp::TFtpServer&, ftp::TFtpCtrlSocket& client,
                                   const std::string&, const std::string&, bool& ok) {
        ok = true;
        client.HomeDir = "C:\\";
    };
    Session s(ts);
    std::string final;
    std::vector<std::string> names = Lines(Listing(s, Mode::Passive, "NLST", &final));
    EXPECT_EQ(final, "226 File sent ok");
    std::vector<std::string> expected;
#ifdef _WIN32
    const QDir driveRoot("C:/");
#else
    const QDir driveRoot("/");
#endif
    for (const QString& name : driveRoot.entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        expected.push_back(name.toStdString());
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(Listing(s, Mode::Passive, "LIST no such entry*", &final), "");
    EXPECT_EQ(final, "226 File sent ok");
}
