// Names that name nothing (device names, names Windows would change or cannot hold), the
// program's own files that no client may reach, and names in each session's encoding.

#include "ftp/commands/HiddenEntries.h"
#include "platform/LocalName.h"
#include "platform/WireText.h"
#include "tests/ftp/TransferSession.h"

#include <QDir>

#include <set>

using namespace transfertest;

namespace {

// Hidden and system entries are included, so a before-and-after comparison catches any entry a
// command created, even a hidden one.
std::set<std::string> EntriesOf(const std::string& folder) {
    std::set<std::string> names;
    for (const QString& name :
         QDir(QString::fromStdString(folder))
             .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        names.insert(name.toStdString());
    return names;
}

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Device names are recognised case-insensitively, with any extension ("nul.tar.gz"), a space
// before the dot ("aux .txt") or a superscript digit. COM10, xcon and LPT are not devices.
TEST(LocalNames, DevicesEndingsAndReservedCharacters) {
    struct Row {
        std::string name;
        bool device;
        bool usable; // on every system
        bool usableOnPosix;
    };
    const Row rows[] = {
        {"CON", true, false, true},         {"con.txt", true, false, true},
        {"Com1", true, false, true},        {"LPT1.log", true, false, true},
        {"lpt9", true, false, true},        {"CONOUT$", true, false, true},
        {"conin$.x", true, false, true},    {"nul.tar.gz", true, false, true},
        {"aux .txt", true, false, true},    {"COM\xC2\xB9", true, false, true}, // superscript one
        {"COM10", false, true, true},       {"console.txt", false, true, true},
        {"xcon", false, true, true},        {"LPT", false, true, true},
        {"trail.", false, false, true},     {"name ", false, false, true},
        {"x.txt:ads", false, false, false}, {"new*.txt", false, false, false},
        {"p|ipe", false, false, false},     {"q?", false, false, false},
        {"a\"b", false, false, false},      {"tab\tname", false, false, false},
        {"show.txt", false, true, true},    {" leading", false, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(platform::isDeviceName(row.name), row.device);
        // usable is the expectation on Windows and usableOnPosix elsewhere. A row with false and
        // true, such as "trail.", is a name only Windows refuses; ':', '*', '|', '?', '"' and tab
        // are refused on both.
        EXPECT_EQ(platform::isUsableName(row.name), kWindows ? row.usable : row.usableOnPosix);
    }
    // A listing's wildcards are its own; a pattern finds no device.
    EXPECT_TRUE(platform::isUsablePattern("new*.txt"));
    // Wildcards pass in a pattern and "CO?" is not read as a device, but a colon is refused. "CON"
    // without a wildcard is still a device on Windows.
    EXPECT_TRUE(platform::isUsablePattern("CO?"));
    EXPECT_FALSE(platform::isUsablePattern("x:*"));
    EXPECT_EQ(platform::isUsablePattern("CON"), !kWindows);
    // Any path component counts.
    EXPECT_EQ(platform::isUsableLocalPath("C:\\shows\\con\\x.txt"), !kWindows);
    EXPECT_TRUE(platform::isUsableLocalPath("C:\\shows\\a\\..\\x.txt"));
    EXPECT_FALSE(platform::isUsableLocalPath("C:\\shows\\x.txt:ads"));
}

// Every command a client could aim at a device or an impossible name, against the names of
// the table: none answers 150, none opens or creates anything.
TEST(Names, DeviceAndImpossibleNamesNameNothing) {
    TestServer ts;
    Root root(ts);
    root.write("a.txt", "hello");
    Session s(ts);
    struct Name {
        std::string name;
        bool windowsOnly; // an ordinary name on POSIX systems
    };
    // Names marked windowsOnly are ordinary on other systems and are skipped there. "con/x.txt"
    // puts a device in the folder part.
    const Name names[] = {{"CON", true},       {"con.txt", true},   {"COM1", true},
                          {"LPT1.log", true},  {"CONOUT$", true},   {"trail.", true},
                          {"name ", true},     {"con/x.txt", true}, {"x.txt:ads", false},
                          {"new*.txt", false}, {"p|ipe", false}};
    const std::set<std::string> before = EntriesOf(ts.rootNative());
    for (const Name& n : names) {
        if (n.windowsOnly && !kWindows)
            continue;
        SCOPED_TRACE(n.name);
        std::string local = root.local(n.name);
        // Replies quote the local path with backslashes, so the slash in "con/x.txt" is turned to
        // match.
        for (char& c : local)
            if (c == '/')
                c = '\\';
        const std::string missing = "550 '" + local + "': no such file or directory.";
        EXPECT_EQ(s.cmd("SIZE " + n.name), "550 Command failed: File not found.");
        EXPECT_EQ(s.cmd("MLST " + n.name), "550 '" + n.name + "': no such file or directory.");
        EXPECT_EQ(s.cmd("DELE " + n.name), missing);
        EXPECT_EQ(s.cmd("MKD " + n.name), "550 '" + local + "': can't create directory.");
        // RNFR on a real file each time puts the server into a rename, so RNTO is judged only by
        // its target name.
        ASSERT_EQ(s.cmd("RNFR a.txt").substr(0, 4), "350 ");
        EXPECT_EQ(s.cmd("RNTO " + n.name), "553 '" + local + "': file name not allowed.");
        std::string final;
        // A passive data connection is opened before each transfer command, so a refusal cannot be
        // put down to a missing data channel.
        ASSERT_TRUE(s.open(Mode::Passive));
        EXPECT_EQ(s.cmd("RETR " + n.name), "501 Cannot RETR. File not found: \"" + local + "\"");
        for (const std::string command : {"STOR", "APPE"}) {
            ASSERT_TRUE(s.open(Mode::Passive));
            EXPECT_EQ(s.cmd(command + " " + n.name),
                      "553 Cannot " + command + ". File name not allowed: \"" + local + "\"");
        }
        // A listing's wildcard is a wildcard; any other impossible name names nothing.
        if (n.name.find('*') == std::string::npos) {
            // A name with '*' is skipped here because LIST treats it as a pattern.
            ASSERT_TRUE(s.open(Mode::Passive));
            EXPECT_EQ(s.cmd("LIST " + n.name), "550 '" + n.name + "': no such file or directory.");
        }
    }
    // The folder's entries are unchanged: no command created anything.
    EXPECT_EQ(EntriesOf(ts.rootNative()), before);
    EXPECT_EQ(root.read("a.txt"), "hello");
}

// A folder where the program lies: what it runs, loads or keeps its settings in.
void PlantProgram(const Root& root, const std::string& folder) {
    // mkpath creates "platforms" under the program folder. With an empty folder, that is the root
    // itself.
    QDir(QString::fromStdString(root.native(folder))).mkpath("platforms");
    for (const char* name : {"tessaro-ftp.exe", "tessaro-ftpd.exe", "Qt6Core.dll",
                             "platforms/qwindows.dll", "Tessaroftp.INI"})
        root.write(folder + name, "program");
}

// version.dll does not exist, yet it is refused like the rest. The names in different case are
// refused too, as are paths inside "platforms" and the INI file.
TEST(Names, ProgramFilesAreNeitherSeenNorTouched) {
    // Portable mode serves the program's folder; a fixed folder may hold it further down.
    for (const std::string program : {"", "prog/"}) {
        SCOPED_TRACE("program in '" + program + "'");
        TestServer ts;
        Root root(ts);
        PlantProgram(root, program);
        root.write("show.txt", "show");
        // The folder is given in local form with a trailing backslash. "prog/" becomes "prog\" to
        // match the server's paths.
        std::string folder = ts.rootLocal() + "\\" + program;
        for (char& c : folder)
            if (c == '/')
                c = '\\';
        ts.server->ProgramFiles.Folder = folder;
        ts.server->ProgramFiles.Names = {"Tessaroftp.INI", "platforms"};
        Session s(ts);
        const std::string names[] = {"version.dll",
                                     "Qt6Core.dll",
                                     "QT6CORE.DLL",
                                     "tessaro-ftp.exe",
                                     "platforms/qwindows.dll",
                                     "Platforms/new.txt",
                                     "Tessaroftp.INI",
                                     "tessaroftp.ini"};
        for (const std::string& bare : names) {
            const std::string name = program + bare;
            SCOPED_TRACE(name);
            EXPECT_EQ(s.cmd("SIZE " + name), "501 No permission");
            EXPECT_EQ(s.cmd("DELE " + name), "501 No permission");
            EXPECT_EQ(s.cmd("RNFR " + name), "501 No permission");
            ASSERT_EQ(s.cmd("RNFR show.txt").substr(0, 4), "350 ");
            EXPECT_EQ(s.cmd("RNTO " + name), "501 No permission");
            EXPECT_EQ(s.cmd("MLST " + name), "501 No permission");
            ASSERT_TRUE(s.open(Mode::Passive));
            EXPECT_EQ(s.cmd("RETR " + name), "501 Cannot RETR. No permission");
            ASSERT_TRUE(s.open(Mode::Passive));
            EXPECT_EQ(s.cmd("STOR " + name), "501 Cannot STOR. No permission");
            ASSERT_TRUE(s.open(Mode::Passive));
            // APPE fails with its own reply rather than "No permission".
            EXPECT_EQ(s.cmd("APPE " + name), "550 APPE failed.");
            ASSERT_TRUE(s.open(Mode::Passive));
            EXPECT_EQ(s.cmd("LIST " + name), "451 Failed: No permission.");
        }
        EXPECT_EQ(s.cmd("CWD " + program + "platforms"), "501 CWD failed. No permission");
        // The listing of the program's folder shows the rest of it; a show file goes in and
        // out as ever.
        ASSERT_TRUE(s.open(Mode::Passive));
        // At the root, only show.txt remains visible. The "prog" folder lists empty because
        // everything in it is a program file; show2.txt is not yet written.
        ASSERT_EQ(s.cmd("NLST " + program), "150 Opening data connection for directory list.");
        RawSocket data = s.connectData();
        const std::string listed = data.readToEnd();
        data.close();
        EXPECT_EQ(s.reply().substr(0, 4), "226 ");
        EXPECT_EQ(listed, program.empty() ? "show.txt\r\n" : "");
        // An ordinary file in the program's folder can still be stored and fetched.
        EXPECT_EQ(s.upload(Mode::Passive, "STOR " + program + "show2.txt", "new show"),
                  "226 File received ok");
        std::string final;
        EXPECT_EQ(s.download(Mode::Passive, program + "show2.txt", &final), "new show");
        EXPECT_EQ(root.read(program + "Qt6Core.dll"), "program");
        EXPECT_EQ(root.read(program + "Tessaroftp.INI"), "program");
        // The refused STOR and APPE of version.dll created nothing.
        EXPECT_FALSE(root.exists(program + "version.dll"));
    }
}

TEST(Names, OptsUtf8SwitchesTheSessionsEncoding) {
    TestServer ts;
    Session s(ts);
    // The option word is matched without regard to case and sets the session's Utf8Names. Any
    // other OPTS option is refused, quoted in full.
    EXPECT_EQ(s.cmd("OPTS UTF8 ON"), "200 UTF8 set to on");
    EXPECT_TRUE(s.server()->Utf8Names);
    EXPECT_EQ(s.cmd("OPTS utf8 off"), "200 UTF8 set to off");
    EXPECT_FALSE(s.server()->Utf8Names);
    EXPECT_EQ(s.cmd("OPTS MLST type;"), "501 OPTS: option 'MLST type;' not understood.");
}

// Names other programs made that the ANSI code page cannot hold: an ANSI session never sees
// a look-alike ("a.txt", "secret.txt") and cannot fetch one by it; a UTF-8 session sees every
// name exactly.
TEST(Names, ListingsCarryNamesExactlyOrNotAtAll) {
    TestServer ts;
    Root root(ts);
    const std::string names[] = {
        "\xEF\xBD\x81.txt",             // fullwidth a
        "\xCE\xA9mega.txt",             // Omega
        "\xE6\x97\xA5\xE6\x9C\xAC.txt", // Japan
        "x\xE2\x88\x95y.txt",           // division slash
        "\xEF\xBC\xBC..\xEF\xBC\xBC..\xEF\xBC\xBCoutside\xEF\xBC\xBCsecret.txt",
        "plain.txt"};
    // Each file holds its own name, so a download's body shows which file was served.
    for (const std::string& name : names)
        root.write(name, name);
    // This file lies above the root, so any name that folds into a climb out of the root would
    // serve "outside".
    root.write("../secret.txt", "outside");
    for (const bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "UTF-8" : "ANSI");
        Session s(ts);
        if (utf8) {
            ASSERT_EQ(s.cmd("OPTS UTF8 ON"), "200 UTF8 set to on");
        }
        std::set<std::string> expected;
        for (const std::string& name : names)
            if (const auto wire = platform::nameToWire(name, utf8))
                expected.insert(*wire);
        if (utf8 || !kWindows) {
            // Only an ANSI session on Windows may drop names; in the other cases every name must
            // come through.
            EXPECT_EQ(expected.size(), std::size(names));
        }
        ASSERT_TRUE(s.open(Mode::Passive));
        ASSERT_EQ(s.cmd("NLST"), "150 Opening data connection for directory list.");
        RawSocket data = s.connectData();
        const std::string listing = data.readToEnd();
        data.close();
        EXPECT_EQ(s.reply().substr(0, 4), "226 ");
        std::set<std::string> listed;
        // The listing is split at each CRLF; text after the last CRLF is not taken.
        for (std::size_t start = 0, end; (end = listing.find("\r\n", start)) != std::string::npos;
             start = end + 2)
            listed.insert(listing.substr(start, end - start));
        EXPECT_EQ(listed, expected);
        EXPECT_EQ(listed.count("a.txt") + listed.count("secret.txt"), 0u);
        // A client cannot reach either look-alike by typing it.
        EXPECT_EQ(s.cmd("SIZE a.txt"), "550 Command failed: File not found.");
        EXPECT_EQ(s.cmd("SIZE secret.txt"), "550 Command failed: File not found.");
        // Every name listed is served as the listing gave it.
        for (const std::string& name : listed) {
            std::string final;
            // Each listed name is decoded back to text and compared with the file's content. A
            // match proves the listed name fetched the very file it stands for.
            const std::string wanted = *platform::textFromWire(name, utf8);
            EXPECT_EQ(s.download(Mode::Passive, name, &final), wanted) << name;
        }
    }
}

} // namespace
