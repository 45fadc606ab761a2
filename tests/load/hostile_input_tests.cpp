// Hostile command lines and arguments: paths that try to leave the home in every spelling,
// odd bytes in names and lines, overlong and endless lines, and PORT garbage. Every one gets
// a well-formed reply, the session or at least the server survives, and nothing outside the
// home is created, changed, deleted or disclosed.

#include "tests/ftp/FtpSite.h"
#include "tests/support/EventLoop.h"
#include "tests/support/RawSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using testsupport::RawFtpClient;
using testsupport::RawSocket;

const std::string NoopReply = "200 Ok. Parameter was ''.";
// What the files outside the home hold; no reply or listing may ever show it.
const std::string SecretMark = "SECRET-7f3a";

enum class Data { None, Download, Upload };

struct PathCommand {
    std::string pattern; // "%s" stands for the argument
    Data data;
    // The reply when the path builder refuses the argument with this message.
    std::function<std::string(const std::string&)> refusal;
    std::string before; // sent first when not empty
};

std::string withArg(const std::string& pattern, const std::string& arg) {
    const size_t at = pattern.find("%s");
    return pattern.substr(0, at) + arg + pattern.substr(at + 2);
}

std::string dispatcher(const std::string& m) {
    return "501 " + m;
}

const std::vector<PathCommand>& PathCommands() {
    static const std::vector<PathCommand> commands = {
        {"DELE %s", Data::None, dispatcher, ""},
        {"RNFR %s", Data::None, dispatcher, ""},
        {"RNTO %s", Data::None, dispatcher, "RNFR a.txt"},
        {"MKD %s", Data::None, [](auto& m) { return "550 '" + m + "': can't create directory."; },
         ""},
        {"RMD %s", Data::None, dispatcher, ""},
        {"SIZE %s", Data::None, dispatcher, ""},
        {"MDTM %s", Data::None,
         [](auto&) { return std::string("550 MDTM/MFMT cannot change date/time on this server"); },
         ""},
        {"MFMT 20200101000000 %s", Data::None,
         [](auto&) { return std::string("550 MDTM/MFMT cannot change date/time on this server"); },
         ""},
        {"MLST %s", Data::None, dispatcher, ""},
        {"MD5 %s", Data::None, [](auto& m) { return "550 MD5 SUM failed : '" + m + "'."; }, ""},
        {"RETR %s", Data::Download, [](auto& m) { return "501 Cannot RETR. " + m; }, ""},
        {"STOR %s", Data::Upload, [](auto& m) { return "501 Cannot STOR. " + m; }, ""},
        {"APPE %s", Data::Upload, [](auto&) { return std::string("550 APPE failed."); }, ""},
        {"LIST %s", Data::Download, [](auto& m) { return "451 Failed: " + m + "."; }, ""},
        {"NLST %s", Data::Download, [](auto& m) { return "451 Failed: " + m + "."; }, ""},
        {"MLSD %s", Data::Download, [](auto& m) { return "451 Failed: " + m + "."; }, ""},
    };
    return commands;
}

// A served folder whose outside entries hold the secret mark.
class HostileSite : public FtpSite {
public:
    HostileSite() {
        write("outside.txt", SecretMark);
        write("ftp2/secret.txt", SecretMark);
        write("FTP/x.txt", SecretMark);
        before_ = outsideSnapshot();
        login();
    }
    ~HostileSite() {
        EXPECT_EQ(seen_.find(SecretMark), std::string::npos) << "a reply showed an outside file";
        // Names that are not valid UTF-8 defeat QTemporaryDir's clean-up.
        std::error_code ec;
        std::filesystem::remove_all(native("ftp"), ec);
    }
    // Every reply and all data received pass through here.
    std::string cmd(const std::string& line) { return seen(FtpSite::cmd(line)); }
    std::string seen(const std::string& text) {
        seen_ += text;
        return text;
    }
    bool outsideUnchanged() const { return outsideSnapshot() == before_; }
    // The names in the home, to show that nothing was created there either.
    std::vector<std::string> homeNames() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(native("ftp")))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The replies to one command, with its data connection served when it opens one.
    struct Exchange {
        std::string first, final, data;
    };
    Exchange run(const std::string& line, Data data) {
        Exchange x;
        int port = -1;
        if (data != Data::None)
            port = client.pasv();
        x.first = cmd(line);
        if (x.first.rfind("150 ", 0) == 0) {
            RawSocket d;
            EXPECT_TRUE(d.connectTo("127.0.0.1", port)) << line;
            if (data == Data::Upload)
                d.writeAll("x");
            else
                x.data = d.readToEnd();
            d.close();
            x.final = seen(client.readReply(10000));
            seen(x.data);
        }
        return x;
    }
    // A following NOOP answers on the same session.
    bool alive() { return cmd("NOOP") == NoopReply; }

private:
    std::map<std::string, std::string> before_;
    std::string seen_;
};

// A reply is one or more lines "ddd text", the last with a blank after the code.
bool wellFormed(const std::string& reply) {
    const auto last = reply.rfind("\r\n");
    const std::string tail = last == std::string::npos ? reply : reply.substr(last + 2);
    auto code = [](const std::string& l) {
        return l.size() >= 4 && isdigit(static_cast<unsigned char>(l[0])) &&
               isdigit(static_cast<unsigned char>(l[1])) &&
               isdigit(static_cast<unsigned char>(l[2]));
    };
    return code(reply) && code(tail) && tail[3] == ' ' && tail.compare(0, 3, reply, 0, 3) == 0;
}

struct Escape {
    std::string arg;
    std::string fileMessage; // the path builder's refusal
    std::string cwdMessage;  // the directory rules' refusal
};

const char* const NoPermission = "No permission";
const char* const Unc = "Cannot accept UNC path";
const char* const DotNotation = "Cannot accept relative path using dot notation";

TEST(HostileInput, EveryPathCommandRefusesEveryWayOut) {
    HostileSite site;
    const std::vector<Escape> escapes = {
        {"..", NoPermission, NoPermission},
        {"..\\", NoPermission, DotNotation},
        {"../..", NoPermission, DotNotation},
        {"/..", NoPermission, NoPermission},
        {"\\..\\..\\..", NoPermission, DotNotation},
        {".\xFF\xF4.", NoPermission, NoPermission}, // a Telnet escape hides the second dot
        {"C:..", NoPermission, NoPermission},
        {"c:..\\outside.txt", NoPermission, DotNotation},
        {"C:\\", NoPermission, NoPermission},
        // "/" is the home itself; "/C:" alone is the drive root.
        {"/C:", NoPermission, NoPermission},
        {"/C:/", NoPermission, NoPermission},
        {"/../outside.txt", NoPermission, DotNotation},
        {"D:\\", NoPermission, NoPermission},
        {"D:/x.txt", NoPermission, NoPermission},
        {"D:x", "No current dir for 'D:'", "Cannot accept path not relative to current directory"},
        {"\\\\host\\share", Unc, Unc},
        {"//host/share/x.txt", Unc, Unc},
        {"\\/host\\share", Unc, Unc},
        {"sub/../../outside.txt", NoPermission, DotNotation},
        {"../ftp2/secret.txt", NoPermission, DotNotation},
        {site.clientPath("outside.txt"), NoPermission, NoPermission},
        {site.clientPath("ftp2/secret.txt"), NoPermission, NoPermission},
        {site.clientPath("ftp/../outside.txt"), NoPermission, DotNotation},
        {"../" + std::string(1900, 'n'), NoPermission, DotNotation},
        {[] {
             std::string up;
             for (int i = 0; i < 600; ++i)
                 up += "../";
             return up;
         }(),
         NoPermission, DotNotation},
    };
    const std::string pwd = site.cmd("PWD");
    for (const Escape& e : escapes) {
        SCOPED_TRACE(e.arg);
        EXPECT_EQ(site.cmd("CWD " + e.arg), "501 CWD failed. " + e.cwdMessage);
        EXPECT_EQ(site.cmd("CDUP " + e.arg), "501 CWD failed. No permission");
        for (const PathCommand& c : PathCommands()) {
            if (!c.before.empty()) {
                ASSERT_EQ(site.cmd(c.before).substr(0, 4), "350 ");
            }
            const std::string line = withArg(c.pattern, e.arg);
            const HostileSite::Exchange x = site.run(line, c.data);
            EXPECT_EQ(x.first, c.refusal(e.fileMessage)) << line;
            EXPECT_EQ(x.data, "") << line;
            ASSERT_TRUE(site.alive()) << line;
        }
    }
    EXPECT_EQ(site.cmd("PWD"), pwd);
    EXPECT_EQ(site.read("ftp/a.txt"), "hello");
    EXPECT_TRUE(site.outsideUnchanged());
}

} // namespace

namespace {

// Names that no file here can have: control characters (a NUL among them), and names longer
// than a file name may be. Each command answers with its own reply and nothing is created:
// the names with control characters are refused before they reach the file system (an
// upload or a rename with 553, before any data connection), the long ones fail there.
TEST(HostileInput, NamesTheFileSystemCannotHoldAreNotFound) {
    HostileSite site;
    const std::vector<std::string> names = {
        "new\x01\x02name",           "tab\tname",      "cr\rname",
        std::string("new\0name", 8), "del\x7F\x1B[2J", std::string(256, 'n'),
        std::string(900, 'n'), // MDTM and MFMT take at most 999 characters of a name
    };
    const auto before = site.homeNames();
    for (const std::string& name : names) {
        SCOPED_TRACE(name.substr(0, 20));
        const std::string path = site.inHome(name);
        const std::string missing = "550 '" + path + "': no such file or directory.";
        const std::vector<std::pair<std::string, std::string>> plain = {
            {"DELE ", missing},
            {"RNFR ", missing},
            {"MKD ", "550 '" + path + "': can't create directory."},
            {"RMD ", "550 '" + path + "': no such directory."},
            {"SIZE ", "550 Command failed: File not found."},
            {"MDTM ", missing},
            {"MFMT 20200101000000 ", missing},
            {"MLST ", "550 '" + name + "': no such file or directory."},
            {"MD5 ", "550 '" + name + "': no such file."},
        };
        for (const auto& [command, reply] : plain) {
            EXPECT_EQ(site.cmd(command + name), reply) << command;
        }
        // Without the folder check a folder that cannot exist is accepted as current, and
        // only commands inside it fail; CDUP leads back.
        std::string shown = path + "\\";
        std::replace(shown.begin(), shown.end(), '\\', '/');
        EXPECT_EQ(site.cmd("CWD " + name),
                  "250 CWD command successful. \"" + shown + "\" is current directory.");
        EXPECT_EQ(site.cmd("SIZE a.txt"), "550 Command failed: File not found.");
        EXPECT_EQ(site.cmd("CDUP"), "250 CWD command successful. \"" +
                                        site.clientPath("ftp/").substr(1) +
                                        "\" is current directory.");
        const bool tooLong = name.size() > 255;
        ASSERT_EQ(site.cmd("RNFR a.txt").substr(0, 4), "350 ");
        EXPECT_EQ(site.cmd("RNTO " + name),
                  tooLong ? "450 File '" + site.inHome("a.txt") + "' can't be renamed."
                          : "553 '" + path + "': file name not allowed.");

        auto x = site.run("RETR " + name, Data::Download);
        EXPECT_EQ(x.first, "501 Cannot RETR. File not found: \"" + path + "\"");
        for (const char* command : {"STOR", "APPE"}) {
            x = site.run(command + (" " + name), Data::Upload);
            if (!tooLong) {
                EXPECT_EQ(x.first, std::string("553 Cannot ") + command +
                                       ". File name not allowed: \"" + path + "\"");
                EXPECT_EQ(x.data, "") << command;
                continue;
            }
            EXPECT_EQ(x.first.substr(0, 4), "150 ") << command;
            EXPECT_EQ(x.final.rfind("426 Connection closed; ", 0), 0u) << command << x.final;
            EXPECT_TRUE(wellFormed(x.final)) << command;
        }
        // A listing of a name that names nothing is refused before any data connection.
        for (const char* command : {"LIST ", "NLST ", "MLSD "}) {
            x = site.run(command + name, Data::Download);
            EXPECT_EQ(x.first, "550 '" + name + "': no such file or directory.") << command;
            EXPECT_EQ(x.data, "") << command;
        }
        ASSERT_TRUE(site.alive());
    }
    EXPECT_EQ(site.homeNames(), before);
    EXPECT_EQ(site.read("ftp/a.txt"), "hello");
    EXPECT_TRUE(site.outsideUnchanged());
}

#ifdef _WIN32
// Windows drops a name's trailing dots and spaces: "empty\..." would be the folder itself
// and "a.txt." the file beside it. Such names name nothing.
TEST(HostileInput, NamesWindowsWouldShortenNameNothing) {
    HostileSite site;
    ASSERT_EQ(site.cmd("MKD empty").substr(0, 4), "257 ");
    for (const std::string name : {"empty/...", "empty/ ", "empty.", "a.txt.", "a.txt ", "..."}) {
        SCOPED_TRACE(name);
        const std::string path = site.inHome(name);
        const std::string missing = "550 '" + path + "': no such file or directory.";
        EXPECT_EQ(site.cmd("DELE " + name), missing);
        EXPECT_EQ(site.cmd("RMD " + name), "550 '" + path + "': no such directory.");
        EXPECT_EQ(site.cmd("RNFR " + name), missing);
    }
    EXPECT_TRUE(site.exists("ftp/empty"));
    EXPECT_EQ(site.read("ftp/a.txt"), "hello");
    EXPECT_TRUE(site.outsideUnchanged());
}
#endif

// The system ends a name at a NUL byte; what the cut name would name ("..\0" the folder
// above) must stay out of reach, so such a name names nothing.
TEST(HostileInput, NamesWithANulByteNameNothing) {
    HostileSite site;
    for (const std::string& name :
         {std::string("..\0", 3), std::string("..\0/", 4), std::string(".\0", 2),
          std::string("sub/..\0", 7), std::string("a.txt\0x", 7)}) {
        SCOPED_TRACE(name);
        const std::string path = site.inHome(name);
        const std::string missing = "550 '" + path + "': no such file or directory.";
        EXPECT_EQ(site.cmd("MLST " + name), "550 '" + name + "': no such file or directory.");
        EXPECT_EQ(site.cmd("SIZE " + name), "550 Command failed: File not found.");
        EXPECT_EQ(site.cmd("DELE " + name), missing);
        EXPECT_EQ(site.cmd("RNFR " + name), missing);
        EXPECT_EQ(site.cmd("RMD " + name), "550 '" + path + "': no such directory.");
        EXPECT_EQ(site.cmd("MKD " + name), "550 '" + path + "': can't create directory.");
        for (const char* command : {"LIST ", "NLST ", "MLSD "}) {
            const auto x = site.run(command + name, Data::Download);
            EXPECT_EQ(x.first, "550 '" + name + "': no such file or directory.") << command;
            EXPECT_EQ(x.data, "") << command;
        }
        ASSERT_TRUE(site.alive());
    }
    EXPECT_EQ(site.read("ftp/a.txt"), "hello");
    EXPECT_TRUE(site.outsideUnchanged());
}

// Names of odd but valid bytes work like any other, within the home.
TEST(HostileInput, OddButValidNamesRoundTrip) {
    HostileSite site;
    const std::vector<std::pair<std::string, std::string>> names = {
        {"\xFF\xFF\xFF\xFFname", "\xFF\xFFname"}, // a doubled 255 is one 255
        {"\xFF\xF4x\xFF\xF4y", "xy"},             // 255 and the byte after it vanish
        {std::string(255, 'L'), std::string(255, 'L')},
#ifndef _WIN32
        // Windows drops a name's trailing dots and spaces: no entry has such a name there.
        {"sp ace ", "sp ace "},
        {"..a..", "..a.."},
        {"...", "..."},
#endif
    };
    for (const auto& [sent, stored] : names) {
        SCOPED_TRACE(stored.substr(0, 20));
        const std::string bytes = "content of " + stored;
        auto x = site.run("STOR " + sent, Data::Upload);
        ASSERT_EQ(x.final, "226 File received ok");
        EXPECT_EQ(site.read("ftp/" + stored), "x");
        EXPECT_EQ(site.cmd("SIZE " + sent), "213 1");
        x = site.run("RETR " + sent, Data::Download);
        EXPECT_EQ(x.data, "x");
        x = site.run("NLST -la", Data::Download); // with the hidden dot names
        EXPECT_NE(x.data.find(stored + "\r\n"), std::string::npos);
        EXPECT_EQ(site.cmd("DELE " + sent), "250 File '" + site.inHome(stored) + "' deleted.");
        EXPECT_FALSE(site.exists("ftp/" + stored));
    }
    EXPECT_TRUE(site.outsideUnchanged());
}

// Lines with odd bytes reach the dispatcher as the line rules say.
TEST(HostileInput, OddLinesGetTheirReplyAndTheSessionGoesOn) {
    HostileSite site;
    const std::string fitting(2045 - 5, 'a'); // "NOOP " and this, plus CR LF, fill 2047 bytes
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"\r\n", "500 '': command not understood."},
        {"\n", "500 '': command not understood."},
        {std::string("\0\0\0\r\n", 5),
         "500 '" + std::string(3, '\0') + "': command not understood."},
        {std::string("NO\0OP\r\n", 7), "500 'NO': command not understood."},
        {"\xFF\xFF\xFF\xFF\r\n", "500 '\xFF\xFF': command not understood."},
        {"NOOP\xFF\r\n", NoopReply},
        {"NOOP x\xFF\xF4y\r\n", "200 Ok. Parameter was 'xy'."},
        {"\t noop \t\r\n", "200 Ok. Parameter was ''."},
        {"NOOP\rDELE a.txt\r\n", "200 Ok. Parameter was '\rDELE a.txt'."},
        {"DELE\x01 a.txt\r\n", // the keyword ends at the control character
         "550 '" + site.inHome("\x01 a.txt") + "': no such file or directory."},
        {"NOOP " + fitting + "\r\n", "200 Ok. Parameter was '" + fitting + "'."},
        {"PORT\r\n", "501 Invalid PORT command."},
    };
    for (const auto& [line, reply] : lines) {
        SCOPED_TRACE(line.substr(0, 20));
        ASSERT_TRUE(site.client.sendRaw(line));
        EXPECT_EQ(site.client.readReply(), reply);
        ASSERT_TRUE(site.alive());
    }
    // Many lines in one piece: one reply each, in order.
    std::string burst;
    for (int i = 0; i < 200; ++i)
        burst += "NOOP " + std::to_string(i) + "\r\n";
    ASSERT_TRUE(site.client.sendRaw(burst));
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(site.client.readReply(), "200 Ok. Parameter was '" + std::to_string(i) + "'.");
    EXPECT_EQ(site.read("ftp/a.txt"), "hello");
}

// A line that has not ended yet holds nothing up: other sessions are served meanwhile, and
// the line is executed once its end arrives.
TEST(HostileInput, UnfinishedLineWaitsWithoutBlockingOthers) {
    HostileSite site;
    const std::string part(1500, 'p');
    ASSERT_TRUE(site.client.sendRaw("NOOP " + part));
    RawFtpClient other;
    ASSERT_TRUE(other.connect(site.ts.port()));
    EXPECT_EQ(other.readReply().substr(0, 4), "220 ");
    EXPECT_TRUE(other.login());
    EXPECT_EQ(other.cmd("NOOP"), NoopReply);
    ASSERT_TRUE(site.client.sendRaw("\r\n"));
    EXPECT_EQ(site.client.readReply(), "200 Ok. Parameter was '" + part + "'.");
}

// A line that does not fit the receive buffer, however it is made, ends the session with
// "500 Command too long"; the server goes on.
TEST(HostileInput, OverlongLinesEndOnlyTheirSession) {
    HostileSite site;
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"one byte too many", "NOOP " + std::string(2041, 'a') + "\r\n"},
        {"a 5000-character name", "STOR " + std::string(5000, 'n') + "\r\n"},
        {"a path out of the home", "DELE " + std::string(3000, '/') + "../outside.txt\r\n"},
        {"a line that never ends", std::string(3000, 'x')},
        {"255 bytes without end", std::string(4000, '\xFF')},
        {"NUL bytes without end", std::string(4000, '\0')},
        {"the pseudo-command itself", "OVER\r\n"},
    };
    for (bool loggedIn : {false, true}) {
        for (const auto& [what, line] : lines) {
            SCOPED_TRACE(std::string(what) + (loggedIn ? ", logged in" : ""));
            RawFtpClient c;
            ASSERT_TRUE(c.connect(site.ts.port()));
            ASSERT_EQ(c.readReply().substr(0, 4), "220 ");
            if (loggedIn) {
                ASSERT_TRUE(c.login());
            }
            ASSERT_TRUE(c.sendRaw(line));
            EXPECT_EQ(c.readReply(), "500 Command too long");
            EXPECT_TRUE(c.waitClosed());
        }
    }
    EXPECT_TRUE(testsupport::pumpUntil([&] { return site.ts.server->ClientCount() == 1; }));
    EXPECT_TRUE(site.alive()); // the session logged in at the start
    EXPECT_EQ(site.read("ftp/a.txt"), "hello");
    EXPECT_TRUE(site.outsideUnchanged());
}

// PORT names the client itself on an unprivileged port, or nothing: garbage and bounce
// targets are refused and the session goes on.
TEST(HostileInput, PortGarbageAndBounceTargets) {
    HostileSite site;
    const std::string refused = "501 Invalid PORT command.";
    const std::string accepted = "200 Port command successful.";
    const std::vector<std::pair<std::string, std::string>> args = {
        {"", refused},
        {"127,0,0,1,4,1", accepted},
        {"127,0,0,1,255,255", accepted},
        {"127,0,0,1,0,21", refused},  // a privileged port of the client
        {"127,0,0,1,3,255", refused}, // 1023
        {"127,0,0,1,256,0", refused}, // 65536
        {"127,0,0,1,1000,1000", refused},
        {"10,0,0,1,4,1", refused},  // a third host
        {"127,0,0,2,4,1", refused}, // another address of this machine
        {"0,0,0,0,4,1", refused},
        {"255,255,255,255,4,1", refused},
        {"383,0,0,1,4,1", refused},
        {"127;0;0;1;4;1", refused},
        {"-127,0,0,1,4,1", refused},
        {"127,0,0,1,4,1x", refused},
        {std::string("127,0,0,1,4,1\0", 14), refused},
        {"127,0,0,1", refused},
        {",,,,,", refused},
        {std::string(1800, ','), refused},
        {std::string(1800, '9'), refused},
        {"\xFF\xFF,0,0,1,4,1", refused},
    };
    for (const auto& [arg, reply] : args) {
        SCOPED_TRACE(arg.substr(0, 20));
        EXPECT_EQ(site.cmd("PORT " + arg), reply);
        ASSERT_TRUE(site.alive());
    }
}

} // namespace
