// Data connections: PORT and EPRT with their bounce guard, PASV with its port range and
// advertised address, EPSV, the passive accept and its hijack guard, and the rules that keep a
// running transfer's connection its own.

#include "ftp/commands/PasvAddress.h"
#include "ftp/commands/PortArgument.h"
#include "tests/ftp/TransferSession.h"
#include "tests/support/SocketCompat.h"
#include "tests/support/Wine.h"

#include <random>
#include <stdexcept>

using namespace transfertest;

namespace {

uint32_t Addr(const char* dotted) {
    return ftp::ParseDottedIPv4(dotted).value();
}

// n consecutive ports that nothing listens on right now, for a passive range.
int FreePortRange(int n) {
    std::mt19937 rng(std::random_device{}());
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int start = 30000 + static_cast<int>(rng() % 25000);
        bool free = true;
        for (int p = start; free && p < start + n; ++p) {
            const int fd = testsupport::sock::newTcpSocket();
            sockaddr_in sa = testsupport::sock::ipv4("0.0.0.0", p);
            free = ::bind(testsupport::sock::raw(fd), reinterpret_cast<sockaddr*>(&sa),
                          sizeof sa) == 0;
            testsupport::sock::closeSocket(fd);
        }
        if (free)
            return start;
    }
    return -1;
}

// Gives the server a passive range of n free ports; returns its first port, or -1.
int UseFreeRange(TestServer& ts, int n) {
    const int start = FreePortRange(n);
    if (start > 0) {
        ts.server->SetPasvPortRangeStart(start);
        ts.server->SetPasvPortRangeSize(n);
    }
    return start;
}

std::string PasvReply(const std::string& a, int port) {
    return "227 Entering Passive Mode (" + a + "," + std::to_string(port / 256) + "," +
           std::to_string(port % 256) + ").";
}

} // namespace

TEST(PortArgument, Fields) {
    struct Row {
        std::string text;
        bool ok;
        std::string addr;
        uint64_t port;
    };
    const std::vector<Row> rows = {
        {"192,168,1,20,4,1", true, "192.168.1.20", 1025},
        {" 10 , 0,0 ,1,\t4,1", true, "10.0.0.1", 1025},
        {"", true, "0.0.0.0", 0},
        {"1,2,3,4,5,6,7", true, "1.2.3.4", 1286},
        {"300,2,3,4,5,6", true, "300.2.3.4", 1286},
        {"1,2,3,4,5,6 x", false, "", 0},
        {"1;2,3,4,5,6", false, "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        try {
            const auto arg = ftp::ParsePortCommand(row.text);
            EXPECT_TRUE(row.ok);
            EXPECT_EQ(arg.Address(), row.addr);
            EXPECT_EQ(arg.Port(), row.port);
        } catch (const ftp::FtpServerException& e) {
            EXPECT_FALSE(row.ok);
            EXPECT_STREQ(e.what(), "GetInteger: unexpected char");
        }
    }
}

TEST(EprtArgument, Fields) {
    struct Row {
        std::string text;
        bool ok;
        int protocol;
        std::string addr;
        uint64_t port;
    };
    const std::vector<Row> rows = {
        {"|1|132.235.1.2|6275|", true, 1, "132.235.1.2", 6275},
        {"|2|1080::8:800:200C:417A|5282|", true, 2, "1080::8:800:200C:417A", 5282},
        {"!1!10.0.0.1!1025!  ", true, 1, "10.0.0.1", 1025}, // any delimiter, trailing blanks
        {"|1|x|99999|", true, 1, "x", 99999},               // checked by the command
        {"|1|10.0.0.1|1025", false, 0, "", 0},
        {"|1|10.0.0.1|1025|x", false, 0, "", 0},
        {"|1|10.0.0.1|1025||", false, 0, "", 0},
        {"|one|10.0.0.1|1025|", false, 0, "", 0},
        {"|1|10.0.0.1|-1025|", false, 0, "", 0},
        {"|1|10.0.0.1|123456|", false, 0, "", 0},
        {" |1|10.0.0.1|1025|", false, 0, "", 0},
        {"", false, 0, "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        try {
            const auto arg = ftp::ParseEprtCommand(row.text);
            EXPECT_TRUE(row.ok);
            EXPECT_EQ(arg.Protocol, row.protocol);
            EXPECT_EQ(arg.Address, row.addr);
            EXPECT_EQ(arg.Port, row.port);
        } catch (const ftp::FtpServerException& e) {
            EXPECT_FALSE(row.ok);
            EXPECT_STREQ(e.what(), "Invalid EPRT argument");
        }
    }
}

// PORT and EPRT name the client itself on an unprivileged port, in the control connection's
// network protocol; anything else is refused and stores nothing.
TEST(Port, RefusesOtherHostsAndPrivilegedPorts) {
    struct Row {
        std::string command;
        std::string reply;
        std::string port; // the data port stored by an accepted command
    };
    const std::string ok = "200 Port command successful.";
    const std::string refused = "501 Invalid PORT command.";
    const std::string eprtOk = "200 EPRT command successful.";
    const std::string eprtRefused = "501 Invalid EPRT command.";
    const std::string useIPv4 = "522 Network protocol not supported, use (1)";
    const std::vector<Row> rows = {
        {"PORT 127,0,0,1,4,1", ok, "1025"},
        {"PORT 127,0,0,2,4,2", refused, ""},   // bounce to another host
        {"PORT 127,0,0,1,0,21", refused, ""},  // a privileged service
        {"PORT 127,0,0,1,3,255", refused, ""}, // 1023
        {"PORT 127,0,0,1,4,0", ok, "1024"},
        {"PORT 127,0,0,1,256,0", refused, ""}, // beyond 65535
        {"PORT 383,0,0,1,4,3", refused, ""},   // 383 is not 127
        {"PORT ", refused, ""},
        {"PORT 127,0,0,1,4,1 x", refused, ""},
        {"EPRT |1|127.0.0.1|1025|", eprtOk, "1025"},
        {"EPRT |1|127.0.0.2|1026|", eprtRefused, ""}, // bounce to another host
        {"EPRT |1|10.0.0.1|1026|", eprtRefused, ""},
        {"EPRT |1|127.0.0.1|21|", eprtRefused, ""},
        {"EPRT |1|127.0.0.1|1023|", eprtRefused, ""},
        {"EPRT |1|127.0.0.1|65536|", eprtRefused, ""},
        {"EPRT !1!127.0.0.1!1027!", eprtOk, "1027"},
        // The unspecified address (lftp's, from a socket bound to any address) is the client.
        {"EPRT |1|0.0.0.0|1028|", eprtOk, "1028"},
        {"EPRT |1|::ffff:127.0.0.1|1029|", eprtRefused, ""}, // protocol 1 takes dotted form
        {"EPRT |2|::1|1029|", useIPv4, ""},
        {"EPRT |2|::ffff:127.0.0.1|1029|", useIPv4, ""},
        {"EPRT |3|127.0.0.1|1029|", useIPv4, ""},
        {"EPRT |1|localhost|1030|", eprtRefused, ""},
        {"EPRT |1|127.0.0.1|1030", eprtRefused, ""},
        {"EPRT", eprtRefused, ""},
    };
    TestServer ts;
    Session s(ts);
    std::string addr = "", port = "";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        EXPECT_EQ(s.cmd(row.command), row.reply);
        if (!row.port.empty()) {
            addr = "127.0.0.1";
            port = row.port;
        }
        EXPECT_EQ(s.server()->DataAddr, addr); // a refused command stores nothing
        EXPECT_EQ(s.server()->DataPort, port);
    }
    RawFtpClient anon;
    ASSERT_TRUE(anon.connect(ts.port()));
    anon.readReply();
    for (const char* command : {"PORT 127,0,0,1,4,1", "PASV", "EPRT |1|127.0.0.1|1025|", "EPSV"})
        EXPECT_EQ(anon.cmd(command), "530 Please login with USER and PASS.") << command;
}

TEST(Port, BounceFromLoopbackToAnotherAddress) {
    // The control connection comes from 127.0.0.1; the PORT or EPRT names a listener on
    // 127.0.0.2.
    TestServer ts;
    Root root(ts);
    root.write("f.txt", "secret");
    RawSocket third;
    const int port = third.listenOn("127.0.0.2");
    ASSERT_GT(port, 0);
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"PORT " + PortArg("127.0.0.2", port), "501 Invalid PORT command."},
        {"EPRT " + EprtArg("127.0.0.2", port), "501 Invalid EPRT command."},
    };
    for (const auto& [command, reply] : rows) {
        SCOPED_TRACE(command);
        Session s(ts);
        EXPECT_EQ(s.cmd(command), reply);
        EXPECT_EQ(s.cmd("RETR f.txt"), "150 Opening data connection for f.txt.");
        EXPECT_EQ(s.reply(), "501 Cannot RETR. Connect: No Port Specified"); // no usable one
        EXPECT_FALSE(third.acceptOne(300).valid());
    }
}

// A passive connection from anyone but the client is dropped, and the listener waits on for
// the client: PASV and EPSV alike, and for a client whose IPv4 address reached a dual-stack
// listener as an IPv4-mapped IPv6 address.
TEST(Pasv, HijackFromAnotherAddressIsDropped) {
    struct Row {
        std::string listen; // the server's address
        Mode mode;
    };
    const std::vector<Row> rows = {
        {"127.0.0.1", Mode::Passive},
        {"127.0.0.1", Mode::ExtendedPassive},
        {"any", Mode::Passive},
        {"any", Mode::ExtendedPassive},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.listen + " " + ModeName(row.mode));
        TestServer ts(nullptr, row.listen);
        Root root(ts);
        root.write("f.txt", "for the client only");
        Session s(ts);
        ASSERT_TRUE(s.open(row.mode));
        RawSocket thief;
        ASSERT_TRUE(thief.connectTo("127.0.0.1", s.pasvPort_, "127.0.0.2"));
        EXPECT_TRUE(thief.waitClosed());
        EXPECT_EQ(thief.readToEnd(100), "");
        EXPECT_EQ(s.cmd("RETR f.txt"), "150 Opening data connection for f.txt.");
        RawSocket data = s.connectData();
        EXPECT_EQ(data.readToEnd(), "for the client only");
        data.close();
        EXPECT_EQ(s.reply(), "226 File sent ok");
    }
}

TEST(Pasv, SameRangePortTwiceWithRangeOfOne) {
    TestServer ts;
    const int start = UseFreeRange(ts, 1);
    ASSERT_GT(start, 0);
    Session s(ts);
    EXPECT_EQ(s.cmd("PASV"), PasvReply("127,0,0,1", start));
    EXPECT_EQ(s.cmd("PASV"), PasvReply("127,0,0,1", start));
}

TEST(Pasv, RangeExhaustedByThreeSessionsAndFreedAgain) {
    TestServer ts;
    Root root(ts);
    root.write("f.txt", "abc");
    const int start = UseFreeRange(ts, 2);
    ASSERT_GT(start, 0);
    Session a(ts), b(ts), c(ts);
    EXPECT_EQ(a.client.pasv(), start);
    EXPECT_EQ(b.client.pasv(), start + 1);
    EXPECT_EQ(c.cmd("PASV"), "500 PASV exception: 'No available PASV Ports'.");
    EXPECT_FALSE(c.server()->PassiveMode);

    // The end of a's transfer returns its port; the lowest free port goes out first.
    std::string final;
    a.pasvPort_ = start;
    a.mode_ = Mode::Passive;
    EXPECT_EQ(a.cmd("RETR f.txt").substr(0, 4), "150 ");
    RawSocket data = a.connectData();
    EXPECT_EQ(data.readToEnd(), "abc");
    data.close();
    EXPECT_EQ(a.reply(), "226 File sent ok");
    EXPECT_EQ(c.client.pasv(), start);

    // A session that ends gives its port back too.
    b.client.socket().close();
    ASSERT_TRUE(pumpUntil([&] { return ts.server->ClientCount() == 2; }));
    EXPECT_EQ(a.client.pasv(), start + 1);
}

TEST(Pasv, RangeProperties) {
    ftp::TFtpServer server;
    EXPECT_THROW(server.SetPasvPortRangeSize(-1), std::out_of_range);
    EXPECT_THROW(server.SetPasvPortRangeSize(65536), std::out_of_range);
    EXPECT_THROW(server.SetPasvPortRangeStart(65536), std::out_of_range);
    server.SetPasvPortRangeStart(65000);
    try {
        server.SetPasvPortRangeSize(537); // would reach past 65535
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Invalid PasvPortRangeSize 537.");
    }
    server.SetPasvPortRangeSize(536); // 65000 up to 65535
    EXPECT_THROW(server.SetPasvPortRangeStart(65001), std::out_of_range);
    server.SetPasvPortRangeSize(1);
    server.SetPasvPortRangeStart(65535); // the top port alone

    server.SetPasvPortRangeStart(40000);
    server.SetPasvPortRangeSize(10);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(server.TakePasvPort(), std::to_string(40000 + i));
    try {
        server.SetPasvPortRangeSize(5);
        ADD_FAILURE();
    } catch (const ftp::FtpServerException& e) {
        EXPECT_STREQ(e.what(), "Unable to change PasvPortRangeSize when port is in use.");
    }
    EXPECT_EQ(server.PasvPortRangeSize(), 10);
    EXPECT_THROW(server.SetPasvPortRangeStart(40001), ftp::FtpServerException);
    server.SetPasvPortRangeSize(8); // only held ports below the new size
    EXPECT_EQ(server.TakePasvPort(), "");
}

TEST(PasvAddress, PrivateLanAndParsing) {
    struct Row {
        const char* addr;
        bool lan;
    };
    const std::vector<Row> rows = {
        {"10.1.2.3", true},     {"172.16.0.1", true}, {"172.20.1.1", false}, {"192.168.1.7", true},
        {"192.169.0.1", false}, {"11.0.0.1", false},  {"127.0.0.1", false}};
    for (const Row& row : rows)
        EXPECT_EQ(ftp::IsPrivateLanAddress(Addr(row.addr)), row.lan) << row.addr;
    EXPECT_TRUE(ftp::IsLocalSubnetAddress(Addr("127.5.5.5"))); // the loopback interface
    EXPECT_FALSE(ftp::IsLocalSubnetAddress(Addr("203.0.113.5")));
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "a.b.c.d", "1.2.3.4 "})
        EXPECT_FALSE(ftp::ParseDottedIPv4(bad)) << bad;
}

TEST(PasvAddress, AdvertisedAddressRules) {
    struct Row {
        const char* what;
        std::string pasvIpAddr;
        ftp::TFtpsOptions options;
        std::string hookAddr; // "-" = no hook; else the hook sets this address and says use
        std::string expect;   // the address part of the 227 reply, or the whole 500 reply
    };
    const std::vector<Row> rows = {
        {"external address", "203.0.113.5", {}, "-", "203,0,113,5"},
        {"not a LAN client", "203.0.113.5", {ftp::ftpsNoPasvIpAddrInLan}, "-", "203,0,113,5"},
        {"client in a local subnet",
         "203.0.113.5",
         {ftp::ftpsNoPasvIpAddrSameSubnet},
         "-",
         "127,0,0,1"},
        {"none set", "", {}, "-", "127,0,0,1"},
        {"hook supplies one", "", {}, "198.51.100.7", "198,51,100,7"},
        {"hook vetoes", "203.0.113.5", {}, "", "127,0,0,1"},
        {"host name", "ftp.example.com", {}, "-", "500 PASV exception: 'Invalid PASV IP Address'."},
        {"broadcast", "255.255.255.255", {}, "-", "500 PASV exception: 'Invalid PASV IP Address'."},
    };
    TestServer ts;
    // From 127.0.0.2, so the loopback rule (127.0.0.1 always gets 127.0.0.1) stays out.
    Session s(ts, "127.0.0.2");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ts.server->PasvIpAddr = row.pasvIpAddr;
        ts.server->Options = row.options;
        ts.server->OnPasvIpAddr = nullptr;
        if (row.hookAddr != "-") {
            const std::string hookAddr = row.hookAddr;
            ts.server->OnPasvIpAddr = [hookAddr](ftp::TFtpServer&, ftp::TFtpCtrlSocket&,
                                                 ftp::TFtpString& a, bool& use) {
                a = hookAddr;
                use = !hookAddr.empty();
            };
        }
        const std::string reply = s.cmd("PASV");
        if (row.expect.rfind("500 ", 0) == 0) {
            EXPECT_EQ(reply, row.expect);
            EXPECT_FALSE(s.server()->PassiveMode);
        } else {
            EXPECT_EQ(reply.substr(0, 27 + row.expect.size() + 1),
                      "227 Entering Passive Mode (" + row.expect + ",");
        }
    }
    // The loopback client is told 127.0.0.1 whatever is set.
    ts.server->PasvIpAddr = "203.0.113.5";
    ts.server->Options = {};
    ts.server->OnPasvIpAddr = nullptr;
    Session local(ts);
    EXPECT_EQ(local.cmd("PASV").substr(0, 37), "227 Entering Passive Mode (127,0,0,1,");
}

TEST(Pasv, ConnectBeforeTheTransferCommand) {
    TestServer ts;
    Root root(ts);
    root.write("f.txt", "early bird");
    Session s(ts);
    const int port = s.client.pasv();
    RawSocket data;
    ASSERT_TRUE(data.connectTo("127.0.0.1", port));
    ASSERT_TRUE(pumpUntil([&] { return s.server()->PassiveAccepted; }));
    EXPECT_EQ(s.cmd("RETR f.txt"), "150 Opening data connection for f.txt.");
    EXPECT_EQ(data.readToEnd(), "early bird");
    data.close();
    EXPECT_EQ(s.reply(), "226 File sent ok");
}

TEST(Pasv, SilentWindDownAfterAFailedCommand) {
    TestServer ts;
    const int start = UseFreeRange(ts, 1);
    ASSERT_GT(start, 0);
    ts.server->OnValidatePut = [](ftp::TFtpServer&, ftp::TFtpCtrlSocket&, ftp::TFtpString&,
                                  bool& allowed) {
        allowed = false;
    };
    Session s(ts);
    ASSERT_EQ(s.client.pasv(), start);
    EXPECT_EQ(s.cmd("STOR f.txt"), "501 Permission Denied");
    RawSocket data;
    ASSERT_TRUE(data.connectTo("127.0.0.1", start));
    ASSERT_TRUE(data.writeAll("ignored"));
    ASSERT_TRUE(pumpUntil([&] { return s.server()->DataSessionOpen; }));
    data.close();
    ASSERT_TRUE(pumpUntil([&] { return !s.server()->DataSessionOpen; }));
    // No reply for the wound-down connection: the next reply is NOOP's own.
    EXPECT_EQ(s.cmd("NOOP").substr(0, 4), "200 ");
    EXPECT_FALSE(s.server()->PassiveMode);
    EXPECT_EQ(ts.server->TakePasvPort(), std::to_string(start)); // back in the range
}

// A range port's listener stays open once its connection has come, for the next PASV that
// takes the port. A connection made to it in between, even from the client's own address,
// never becomes a session's data connection: it is closed, and the next transfer goes to the
// connection made after its 227. Unused, the listener goes after a second, and at Stop.
TEST(Pasv, AListenerKeptForTheNextTransferHandsOnNoStrayConnection) {
    TestServer ts;
    Root root(ts);
    root.write("f.txt", "for the client's own connection");
    const int start = UseFreeRange(ts, 1);
    ASSERT_GT(start, 0);
    Session s(ts);
    std::string final;
    ASSERT_EQ(s.download(Mode::Passive, "f.txt", &final), "for the client's own connection");
    ASSERT_EQ(final, "226 File sent ok");

    // One stray connects while the listener waits alone, one after the next PASV was sent:
    // the server reads that PASV before it hears of the connection.
    RawSocket early, late;
    ASSERT_TRUE(early.connectTo("127.0.0.1", start)) << "the listener was not kept";
    EXPECT_TRUE(early.waitClosed());
    ASSERT_TRUE(s.client.sendRaw("PASV\r\n"));
    const bool lateConnected = late.connectTo("127.0.0.1", start);
    EXPECT_EQ(s.reply(), PasvReply("127,0,0,1", start));
    s.pasvPort_ = start;
    EXPECT_EQ(s.cmd("RETR f.txt"), "150 Opening data connection for f.txt.");
    RawSocket data = s.connectData();
    EXPECT_EQ(data.readToEnd(), "for the client's own connection");
    data.close();
    EXPECT_EQ(s.reply(), "226 File sent ok");
    if (lateConnected) {
        EXPECT_TRUE(late.waitClosed());
        EXPECT_EQ(late.readToEnd(100), "");
    }

    // Nobody takes the port again: within a few seconds it refuses connections.
    EXPECT_TRUE(pumpUntil([&] { return !RawSocket().connectTo("127.0.0.1", start); }, 5000));

    // Stop closes a kept listener at once.
    ASSERT_EQ(s.download(Mode::Passive, "f.txt", &final), "for the client's own connection");
    ASSERT_EQ(final, "226 File sent ok");
    ts.server->Stop();
    EXPECT_FALSE(RawSocket().connectTo("127.0.0.1", start));
}

TEST(Transfer, EmptyUploadsLeaveTheirFile) {
    struct Row {
        const char* what;
        const char* existing; // nullptr: no file before
        std::string commands; // sent before the upload, e.g. "REST 2"
        std::string command;
        std::string expectContent;
    };
    const std::vector<Row> rows = {
        {"STOR creates", nullptr, "", "STOR e.txt", ""},
        {"STOR truncates", "old content", "", "STOR e.txt", ""},
        {"APPE creates", nullptr, "", "APPE e.txt", ""},
        {"APPE keeps", "old content", "", "APPE e.txt", "old content"},
        {"restart keeps", "old content", "REST 4", "STOR e.txt", "old content"},
    };
    TestServer ts;
    Root root(ts);
    Session s(ts);
    for (Mode mode : {Mode::Passive, Mode::Active}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(ModeName(mode)) + " " + row.what);
            QFile::remove(QString::fromStdString(root.native("e.txt")));
            if (row.existing)
                root.write("e.txt", row.existing);
            if (!row.commands.empty())
                s.cmd(row.commands);
            EXPECT_EQ(s.upload(mode, row.command, ""), "226 File received ok");
            EXPECT_TRUE(root.exists("e.txt"));
            EXPECT_EQ(root.read("e.txt"), row.expectContent);
        }
    }
    std::string first;
    const std::string final = s.upload(Mode::Passive, "STOU", "", &first);
    EXPECT_EQ(final.substr(0, 4), "250 ") << final;
    const std::string name = first.substr(32 + ts.rootLocal().size() + 1);
    EXPECT_TRUE(root.exists(name.substr(0, name.size() - 1)));
}

TEST(Transfer, SecondTransferCannotTakeARunningOne) {
    TestServer ts;
    Root root(ts);
    root.write("other.txt", "x");
    for (Mode mode : {Mode::Passive, Mode::Active}) {
        SCOPED_TRACE(ModeName(mode));
        Session s(ts);
        ASSERT_TRUE(s.open(mode));
        ASSERT_EQ(s.cmd("STOR up.txt").substr(0, 4), "150 ");
        RawSocket data = s.connectData();
        ASSERT_TRUE(data.writeAll("first half "));
        ASSERT_TRUE(pumpUntil([&] { return s.server()->DataSessionOpen; }));
        EXPECT_EQ(s.cmd("STOR other.txt"), "501 Cannot STOR. Data connection is busy");
        EXPECT_EQ(s.cmd("STOU"), "501 Cannot STOU. Data connection is busy");
        EXPECT_EQ(s.cmd("APPE other.txt"), "550 APPE failed.");
        EXPECT_EQ(s.cmd("RETR other.txt"), "501 Cannot RETR. Data connection is busy");
        ASSERT_TRUE(data.writeAll("second half"));
        data.close();
        EXPECT_EQ(s.reply(), "226 File received ok");
        EXPECT_EQ(root.read("up.txt"), "first half second half");
        EXPECT_EQ(root.read("other.txt"), "x");
    }
}

TEST(Transfer, ActiveConnectFailures) {
    if (testsupport::runningUnderWine())
        GTEST_SKIP() << "Wine 8 reports no outcome (FD_CONNECT or FD_CLOSE) for a refused "
                        "non-blocking connect to Qt's notifier";
    TestServer ts;
    Root root(ts);
    root.write("f.txt", "abc");
    Session s(ts);
    // Nothing listens on the PORT address: both directions end with their failure reply.
    RawSocket gone;
    const int port = gone.listenOn("127.0.0.1");
    gone.close();
    ASSERT_EQ(s.cmd("PORT " + PortArg("127.0.0.1", port)), "200 Port command successful.");
    EXPECT_EQ(s.cmd("STOR up.txt"), "150 Opening data connection for up.txt.");
    EXPECT_EQ(s.reply(),
              "426 Connection closed; transfer aborted. Error Connection refused (#10061)");
    ASSERT_EQ(s.cmd("PORT " + PortArg("127.0.0.1", port)), "200 Port command successful.");
    EXPECT_EQ(s.cmd("RETR f.txt"), "150 Opening data connection for f.txt.");
    EXPECT_EQ(s.reply(), "501 Cannot RETR. Client data socket connection Error - Connection "
                         "refused (#10061) - 127.0.0.1:" +
                             std::to_string(port));
    // The session goes on.
    std::string final;
    EXPECT_EQ(s.download(Mode::Passive, "f.txt", &final), "abc");
    EXPECT_EQ(final, "226 File sent ok");
}
