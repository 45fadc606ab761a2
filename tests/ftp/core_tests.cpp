// The server object and the session: admission, line assembly, dispatch, replies, deferred
// messages and ending sessions, over real sockets on 127.0.0.1.

#include "ftp/core/FtpServer.h"
#include "platform/WireText.h"
#include "tests/support/EventLoop.h"
#include "tests/support/RawFtpClient.h"
#include "tests/support/SocketCompat.h"
#include "tests/support/TestServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <vector>

using namespace testsupport;
using ftp::TFtpCtrlSocket;
using ftp::TFtpServer;
using ftp::TFtpString;

namespace {

// FEAT's list, the same before the login as after it.
const std::string Features = "211-Extensions supported:\r\n"
                             "  SIZE\r\n"
                             "  EPRT\r\n"
                             "  EPSV\r\n"
                             "  REST STREAM\r\n"
                             "  MDTM\r\n"
                             "  MDTM YYYYMMDDHHMMSS[+-TZ] filename\r\n"
                             "  MLST size*;type*;perm*;create*;modify*;\r\n"
                             "  MFMT\r\n"
                             "  MD5\r\n"
                             "  TVFS\r\n"
                             "  UTF8\r\n"
                             "211 END";

// Fixture with a live server and one client that has already read the greeting, so each test
// starts at the first command. Members are built in declaration order, so the server is listening
// before the constructor connects, and the client is destroyed before the server.
struct Connected {
    TestServer ts;
    RawFtpClient client;
    Connected() {
        EXPECT_TRUE(client.connect(ts.port()));
        EXPECT_EQ(client.readReply(), "220 FTP Server ready.");
    }
};

} // namespace

// Shows how a raw line becomes a keyword and parameters. For example, "  RETR\tfile name.txt  "
// loses its leading blanks, splits at the tab, and keeps the trailing blanks of its parameters.
// "CWD/dir" splits where the letters end. "*X" gives an empty keyword with the whole line as
// parameters. "user" is upper-cased.
TEST(Dispatch, SplitsKeywordAndParameters) {
    struct Row {
        std::string line; // sent with CR LF
        std::string keyword;
        std::string params;
    };
    // The last four rows trace the 255 byte: a doubled 255 leaves one 255, 255 followed by 244 is
    // removed wherever it stands (even inside the keyword), and a lone 255 at the end is dropped.
    const std::vector<Row> rows = {
        {"user QX", "USER", "QX"},
        {"  RETR\tfile name.txt  ", "RETR", "file name.txt  "},
        {"CWD/dir", "CWD", "/dir"},
        {"*X", "", "*X"},
        {"", "", ""},
        {"   ", "", ""},
        // The byte 255 as the session's encoding reads it (on Windows, the ANSI code page's
        // character in the engine's UTF-8).
        {"NOOP a\xff\xff"
         "b",
         "NOOP",
         platform::textFromWire("a\xff"
                                "b",
                                false)
             .value_or("<not text>")},
        {"NOOP a\xff\xf4"
         "b",
         "NOOP", "ab"},
        {"NOOP ab\xff", "NOOP", "ab"},
        {"no\xff\xf4op x", "NOOP", "x"},
    };
    Connected c;
    std::string keyword, params;
    // The hook copies what dispatch hands it. cmd waits for the reply, so the hook has run by the
    // time the row is checked.
    c.ts.server->OnClientCommand = [&](TFtpServer&, TFtpCtrlSocket&, TFtpString& k, TFtpString& p,
                                       TFtpString&) {
        keyword = k;
        params = p;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        // Resetting to a sentinel makes a line that never reaches the hook fail the check instead
        // of passing with the previous row's values.
        keyword = params = "unset";
        c.client.cmd(row.line);
        EXPECT_EQ(keyword, row.keyword);
        EXPECT_EQ(params, row.params);
    }
}

// Before the login, unknown keywords are echoed back upper-cased and cut at the first blank ("help
// me" gives 'HELP'). NOOP, STRU, FEAT and PASS are answered. SYST, TYPE and MODE ask for the
// login.
TEST(Dispatch, Replies) {
    struct Row {
        std::string line;
        std::string reply;
    };
    const std::vector<Row> rows = {
        {"*X", "500 '*X': command not understood."},
        {"HELP", "500 'HELP': command not understood."},
        {"help me", "500 'HELP': command not understood."},
        {"", "500 '': command not understood."},
        {"NOOP  hi there ", "200 Ok. Parameter was 'hi there '."},
        {"STRU", "200 Ok. STRU parameter '' ignored."},
        {"STRU F", "200 Ok. STRU parameter 'F' ignored."},
        {"SYST", "530 Please login with USER and PASS."},
        {"FEAT", Features},
        {"TYPE I", "530 Please login with USER and PASS."},
        {"MODE S", "530 Please login with USER and PASS."},
        {"PASS x", "503 Login with USER first."},
    };
    Connected c;
    for (const Row& row : rows)
        EXPECT_EQ(c.client.cmd(row.line), row.reply) << row.line;
}

// The command hook can do three things. Setting answer replaces the built-in handling. Throwing
// FtpServerException turns its message into a 501 reply. Renaming the keyword redirects dispatch,
// so "ALIAS p" runs NOOP with the parameter 'p'.
TEST(Dispatch, HostAnswerReplacesTheCommandAndErrorsBecome501) {
    Connected c;
    c.ts.server->OnClientCommand = [](TFtpServer&, TFtpCtrlSocket&, TFtpString& k, TFtpString&,
                                      TFtpString& answer) {
        if (k == "SITE")
            answer = "200 host says hi";
        if (k == "BOOM")
            throw ftp::FtpServerException("it broke");
        if (k == "ALIAS")
            k = "NOOP";
    };
    EXPECT_EQ(c.client.cmd("SITE x"), "200 host says hi");
    EXPECT_EQ(c.client.cmd("BOOM"), "501 it broke");
    EXPECT_EQ(c.client.cmd("ALIAS p"), "200 Ok. Parameter was 'p'.");
}

// The banner goes out without passing through OnAnswerToClient. Command replies pass through it:
// the hook records the original text, and the text it rewrote is what reaches the client.
TEST(Dispatch, BannerBypassesTheAnswerEventButRepliesDoNot) {
    TestServer ts;
    std::vector<std::string> answers;
    ts.server->Banner = "220 hello";
    ts.server->OnAnswerToClient = [&](TFtpServer&, TFtpCtrlSocket&, TFtpString& a) {
        answers.push_back(a);
        if (a.rfind("200 Ok", 0) == 0)
            a = "200 changed";
    };
    RawFtpClient client;
    ASSERT_TRUE(client.connect(ts.port()));
    EXPECT_EQ(client.readReply(), "220 hello");
    EXPECT_EQ(client.cmd("NOOP"), "200 changed");
    EXPECT_EQ(answers, std::vector<std::string>{"200 Ok. Parameter was ''."});
}

TEST(LineAssembly, SplitAndJoinedPacketsAndLoneLf) {
    Connected c;
    // Two whole lines and the start of a third arrive in one write. Both whole lines are answered,
    // and "NO" stays buffered.
    ASSERT_TRUE(c.client.sendRaw("NOOP a\r\nNOOP b\r\nNO"));
    EXPECT_EQ(c.client.readReply(), "200 Ok. Parameter was 'a'.");
    EXPECT_EQ(c.client.readReply(), "200 Ok. Parameter was 'b'.");
    // Each pumpPending lets the server consume one fragment before the next is sent, so "NOOP c"
    // is built from three reads, with its CR and LF arriving apart.
    pumpPending();
    ASSERT_TRUE(c.client.sendRaw("OP "));
    pumpPending();
    ASSERT_TRUE(c.client.sendRaw("c\r"));
    pumpPending();
    // "NOOP d" ends with a lone LF and is still taken as a line.
    ASSERT_TRUE(c.client.sendRaw("\nNOOP d\n"));
    EXPECT_EQ(c.client.readReply(), "200 Ok. Parameter was 'c'.");
    EXPECT_EQ(c.client.readReply(), "200 Ok. Parameter was 'd'.");
    // An empty command afterwards shows that no leftover bytes from the fragments remain in the
    // buffer.
    EXPECT_EQ(c.client.cmd(""), "500 '': command not understood.");
}

// Two sizes are checked. The first is 2045 bytes plus CR LF, which is 2047, plus the terminating
// zero: 2048, exactly full. The second has 2041 x's, making 2046 + 2 = 2048 bytes before the zero:
// one too many. That gets a 500, then a close, then removal from the client list.
TEST(LineAssembly, LongestLineFitsOneMoreIsOver) {
    {
        Connected c;
        // 2045 bytes + CR LF fill the 2048-byte buffer but for its terminating zero.
        const std::string line = "NOOP " + std::string(2040, 'x');
        ASSERT_EQ(line.size(), 2045u);
        EXPECT_EQ(c.client.cmd(line), "200 Ok. Parameter was '" + std::string(2040, 'x') + "'.");
        EXPECT_EQ(c.client.cmd("NOOP"), "200 Ok. Parameter was ''.");
    }
    {
        Connected c;
        const std::string line = "NOOP " + std::string(2041, 'x');
        EXPECT_EQ(c.client.cmd(line), "500 Command too long");
        EXPECT_TRUE(c.client.waitClosed());
        EXPECT_TRUE(pumpUntil([&] { return c.ts.server->ClientCount() == 0; }));
    }
    {
        // A line that never ends is cut off the same way once the buffer is full.
        Connected c;
        // 5000 bytes with no line end overflow the buffer without ever completing a line, and get
        // the same reply and close.
        ASSERT_TRUE(c.client.sendRaw(std::string(5000, 'y')));
        EXPECT_EQ(c.client.readReply(), "500 Command too long");
        EXPECT_TRUE(c.client.waitClosed());
    }
}

// "QUI" has no line end when the client half-closes its sending side. The complete NOOP before it
// must still be dispatched, and the session must then be removed.
TEST(LineAssembly, CommandBeforeCloseIsStillExecuted) {
    Connected c;
    bool ran = false;
    c.ts.server->OnClientCommand = [&](TFtpServer&, TFtpCtrlSocket&, TFtpString& k, TFtpString&,
                                       TFtpString&) {
        // Written with || so that later keywords, including any from the partial line, cannot
        // clear a NOOP already seen.
        ran = ran || k == "NOOP";
    };
    ASSERT_TRUE(c.client.sendRaw("NOOP\r\nQUI"));
    c.client.socket().shutdownWrite();
    EXPECT_TRUE(pumpUntil([&] { return ran && c.ts.server->ClientCount() == 0; }));
}

// The table is checked in order, and each row depends on the state the earlier rows left. A wrong
// PASS sends the session back to needing USER. A USER after a successful login drops the login, so
// SYST is refused again. TYPE accepts "a n " but not "A  N" or "L 8".
TEST(Login, StateTable) {
    struct Row {
        std::string line;
        std::string reply;
    };
    // One session walks through the login states; every row depends on the ones before.
    const std::vector<Row> rows = {
        {"PASS zq", "503 Login with USER first."},
        {"USER", "331 Password required for ."},
        {"PASS zq", "530 Login incorrect."},
        {"PASS zq", "503 Login with USER first."},
        {"USER   QX  ", "331 Password required for QX."},
        {"USER QX", "331 Password required for QX."},
        {"PASS  zq ", "230 User QX logged in."},
        {"SYST", "215 UNIX Type: L8 Dozarore Zividovuz Adere"},
        {"PASS zq", "503 Login with USER first."},
        {"TYPE i", "200 Type set to i."},
        {"TYPE a n ", "200 Type set to a n ."},
        {"TYPE A  N", "500 'TYPE A  N': command not understood."},
        {"TYPE L 8", "500 'TYPE L 8': command not understood."},
        {"TYPE", "500 'TYPE ': command not understood."},
        {"MODE s", "200 MODE Ok"},
        {"MODE S ", "502 MODE other than S not supported"},
        {"MODE B", "502 MODE other than S not supported"},
        {"MODE", "501 Missing argument for MODE"},
        {"USER bob", "331 Password required for bob."},
        {"SYST", "530 Please login with USER and PASS."},
        {"FEAT", Features},
        {"TYPE I", "530 Please login with USER and PASS."},
        {"MODE S", "530 Please login with USER and PASS."},
        {"PASS zq", "530 Login incorrect."},
    };
    Connected c;
    // The refusal wait is set to 20 ms, so the two 530 rows are answered quickly.
    c.ts.server->LoginFailureDelayMs = 20;
    for (const Row& row : rows)
        EXPECT_EQ(c.client.cmd(row.line), row.reply) << row.line;
}

// The authentication hook receives the user and password with surrounding blanks and tabs removed.
// The HomeDir it sets becomes the session's Directory(), and the trimmed password is kept in
// PassWord. The hook leaves its bool untouched, and the login still succeeds.
TEST(Login, AuthenticateSeesTrimmedValuesAndSetsHome) {
    TestServer ts;
    std::string seenUser, seenPass;
    ts.server->OnAuthenticate = [&](TFtpServer&, TFtpCtrlSocket& client, const TFtpString& u,
                                    const TFtpString& p, bool&) {
        seenUser = u;
        seenPass = p;
        client.HomeDir = "C:\\shows\\";
    };
    RawFtpClient client;
    ASSERT_TRUE(client.connect(ts.port()));
    client.readReply();
    client.cmd("USER  bob ");
    EXPECT_EQ(client.cmd("PASS \t secret  "), "230 User bob logged in.");
    EXPECT_EQ(seenUser, "bob");
    EXPECT_EQ(seenPass, "secret");
    ASSERT_EQ(ts.server->ClientCount(), 1);
    EXPECT_EQ(ts.server->ClientAt(0)->Directory(), "C:\\shows\\");
    EXPECT_EQ(ts.server->ClientAt(0)->PassWord, "secret");
}

// With no authentication hook, any user and password combination gets 230.
TEST(Login, WithoutHandlerAnyAccountLogsIn) {
    TestServer ts;
    ts.server->OnAuthenticate = nullptr;
    RawFtpClient client;
    ASSERT_TRUE(client.connect(ts.port()));
    client.readReply();
    client.cmd("USER anyone");
    EXPECT_EQ(client.cmd("PASS whatever"), "230 User anyone logged in.");
}

TEST(Login, FeatListsTheFeaturesBeforeAndAfterTheLogin) {
    Connected c;
    EXPECT_EQ(c.client.cmd("FEAT"), Features);
    ASSERT_TRUE(c.client.login());
    EXPECT_EQ(c.client.cmd("FEAT"), Features);
}

// 20000 NOOPs and a QUIT are sent in one burst, unread. The loop reads lines until the connection
// ends or 10 s pass without one. Every 200 must arrive and the last line must be 221, which shows
// that QUIT waited for the queued replies.
TEST(Session, QuitClosesOnlyAfterEveryReplyHasGone) {
    Connected c;
    // The client does not read while it floods the server with commands, so the replies
    // pile up in the server's send buffer; QUIT must not cut them off.
    const int count = 20000;
    std::string burst;
    for (int i = 0; i < count; ++i)
        burst += "NOOP " + std::to_string(i) + "\r\n";
    burst += "QUIT\r\n";
    ASSERT_TRUE(c.client.sendRaw(burst));
    int seen = 0;
    std::string last;
    for (;;) {
        bool ok = false;
        std::string line = c.client.readLine(&ok, 10000);
        if (!ok)
            break;
        if (line.rfind("200 ", 0) == 0)
            ++seen;
        last = line;
    }
    EXPECT_EQ(seen, count);
    EXPECT_EQ(last, "221 Goodbye.");
    EXPECT_TRUE(pumpUntil([&] { return c.ts.server->ClientCount() == 0; }));
}

TEST(Session, ControlConnectionSendsSmallRepliesAtOnce) {
    // A transfer's final reply follows its 150 before the client acknowledges that; with
    // Nagle's algorithm on, it would wait for the client's delayed ACK (~40 ms per transfer).
    Connected c;
    ASSERT_EQ(c.ts.server->ClientCount(), 1);
    // intOption gives a negative value when the option cannot be read. Any other nonzero value
    // means TCP_NODELAY is set on the server's side of the control connection.
    const int on = sock::intOption(c.ts.server->ClientAt(0)->handle(), IPPROTO_TCP, TCP_NODELAY);
    ASSERT_GE(on, 0);
    EXPECT_NE(on, 0);
}

// With MaxClients 2, the third connection still gets a number and both events. The events come as
// "+3" and then "-3", around its 421 and close.
TEST(Admission, ClientLimitNumbersAndEvents) {
    TestServer ts;
    ts.server->MaxClients = 2;
    std::vector<std::string> events;
    ts.server->OnClientConnect = [&](TFtpServer&, TFtpCtrlSocket& c, int) {
        events.push_back("+" + std::to_string(c.ClientNumber) + " " + c.PeerAddress);
        EXPECT_EQ(c.name(), "ClientSocket" + std::to_string(c.ClientNumber));
        EXPECT_EQ(c.DataSocket->name(), "DataSocket" + std::to_string(c.ClientNumber));
    };
    ts.server->OnClientDisconnect = [&](TFtpServer&, TFtpCtrlSocket& c, int) {
        events.push_back("-" + std::to_string(c.ClientNumber));
    };
    RawFtpClient a, b, third;
    ASSERT_TRUE(a.connect(ts.port()));
    EXPECT_EQ(a.readReply(), "220 FTP Server ready.");
    ASSERT_TRUE(b.connect(ts.port()));
    EXPECT_EQ(b.readReply(), "220 FTP Server ready.");
    ASSERT_TRUE(third.connect(ts.port()));
    EXPECT_EQ(third.readReply(), "421 Too many users connected.");
    EXPECT_TRUE(third.waitClosed());
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 4; }));
    EXPECT_EQ(events,
              (std::vector<std::string>{"+1 127.0.0.1", "+2 127.0.0.1", "+3 127.0.0.1", "-3"}));

    // Numbers are never reused: after more connections and disconnections the next is 5.
    a.cmd("QUIT");
    ASSERT_TRUE(pumpUntil([&] { return ts.server->ClientCount() == 1; }));
    RawFtpClient fourth;
    ASSERT_TRUE(fourth.connect(ts.port()));
    EXPECT_EQ(fourth.readReply(), "220 FTP Server ready.");
    ASSERT_TRUE(pumpUntil([&] { return ts.server->ClientCount() == 2; }));
    EXPECT_EQ(ts.server->ClientAt(1)->ClientNumber, 4);
    EXPECT_EQ(ts.server->ConnectionCount(), 4);
}

TEST(Admission, StartStopEventsAndStopKeepsClients) {
    TFtpServer server;
    int starts = 0, stops = 0;
    server.OnStart = [&](TFtpServer&) {
        ++starts;
    };
    server.OnStop = [&](TFtpServer&) {
        ++stops;
    };
    // Stopping a server that never started fires no OnStop event.
    server.Stop();
    EXPECT_EQ(stops, 0);
    server.Addr = "127.0.0.1";
    // Port "0" lets the system choose, and ListenPort reports the choice.
    server.Port = "0";
    server.Start();
    // A second Start while already listening fires no second OnStart.
    server.Start();
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(server.IsListening());

    RawFtpClient client;
    ASSERT_TRUE(client.connect(server.ListenPort()));
    client.readReply();
    // Stop only closes the listener. The session accepted before it still answers commands.
    server.Stop();
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(server.IsListening());
    EXPECT_EQ(client.cmd("NOOP still"), "200 Ok. Parameter was 'still'.");
}

// Binding to a port another server already holds throws ESocketException, with the error number in
// its message, and leaves the second server not listening.
TEST(Admission, StartOnATakenPortRaises) {
    TestServer first;
    TFtpServer second;
    second.Addr = "127.0.0.1";
    second.Port = std::to_string(first.port());
    try {
        second.Start();
        FAIL() << "listening twice on one port succeeded";
    } catch (const net::ESocketException& e) {
        EXPECT_NE(std::string(e.what()).find("(#10048)"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(second.IsListening());
}

// Five connections are opened and reset before the server gets any event time. Staying at five
// keeps them within the listen backlog. After pumpPending the server must still listen and serve a
// normal client, and every connect event must be matched by a disconnect.
TEST(Admission, ConnectionsResetBeforeTheyAreAcceptedAreDropped) {
    TestServer ts;
    int connects = 0, disconnects = 0;
    ts.server->OnClientConnect = [&](TFtpServer&, TFtpCtrlSocket&, int) {
        ++connects;
    };
    ts.server->OnClientDisconnect = [&](TFtpServer&, TFtpCtrlSocket&, int) {
        ++disconnects;
    };
    // Connect and reset without letting the server run, so every connection is gone by
    // the time it is accepted (no more than the listen backlog, so no handshake waits).
    for (int i = 0; i < 5; ++i) {
        RawSocket s;
        ASSERT_TRUE(s.connectTo("127.0.0.1", ts.port()));
        s.resetClose();
    }
    pumpPending(50);
    EXPECT_TRUE(ts.server->IsListening());
    RawFtpClient client;
    ASSERT_TRUE(client.connect(ts.port()));
    EXPECT_EQ(client.readReply(), "220 FTP Server ready.");
    EXPECT_EQ(client.cmd("NOOP"), "200 Ok. Parameter was ''.");
    client.cmd("QUIT");
    EXPECT_TRUE(
        pumpUntil([&] { return ts.server->ClientCount() == 0 && connects == disconnects; }));
}

// Deferred messages carry the session object and its number.
TEST(DeferredMessages, StaleOrRenumberedSessionsAreIgnored) {
    Connected c;
    ASSERT_TRUE(pumpUntil([&] { return c.ts.server->ClientCount() == 1; }));
    TFtpCtrlSocket& session = *c.ts.server->ClientAt(0);
    // A close request for the right object but a wrong number does nothing.
    const int real = session.ClientNumber;
    // Changing the number before posting makes the message's number differ from the session's at
    // delivery, so the close request is ignored and the session keeps answering.
    session.ClientNumber = real + 100;
    c.ts.server->PostMsg(TFtpServer::MsgCloseRequest(), session);
    session.ClientNumber = real;
    pumpPending();
    EXPECT_EQ(c.client.cmd("NOOP alive"), "200 Ok. Parameter was 'alive'.");

    // Messages still queued for a session that is freed meanwhile are harmless.
    c.ts.server->PostMsg(TFtpServer::MsgCloseRequest(), session);
    c.ts.server->PostMsg(TFtpServer::MsgAbortTransfer(), session);
    c.ts.server->PostMsg(TFtpServer::MsgCloseData(), session);
    c.ts.server->RequestStartSend(session);
    c.ts.server->DisconnectAll();
    EXPECT_EQ(c.ts.server->ClientCount(), 0);
    pumpPending();
    EXPECT_TRUE(c.client.waitClosed());
}

// DisconnectAll works at once. The events, in list order 1, 2, 3, each with error 0, and the empty
// list are all checked right after the call.
TEST(DeferredMessages, DisconnectAllInListOrder) {
    TestServer ts;
    std::vector<int> order;
    ts.server->OnClientDisconnect = [&](TFtpServer&, TFtpCtrlSocket& c, int e) {
        EXPECT_EQ(e, 0);
        order.push_back(c.ClientNumber);
    };
    RawFtpClient clients[3];
    for (auto& cl : clients) {
        ASSERT_TRUE(cl.connect(ts.port()));
        cl.readReply();
    }
    ASSERT_EQ(ts.server->ClientCount(), 3);
    ts.server->DisconnectAll();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ts.server->ClientCount(), 0);
    for (auto& cl : clients)
        EXPECT_TRUE(cl.waitClosed());
    // Pumping after the sockets closed must not raise a second disconnect for any of them.
    pumpPending();
    EXPECT_EQ(order.size(), 3u); // no second disconnect from the closed sockets
}

// "NOO" stays held as a partial line, so RecvCount is 3. Resizing the receive buffer then throws
// and leaves 2048. Once "P\r\n" completes the line and it is answered, the resize to 4096 is
// allowed.
TEST(Session, ReceiveBufferSizeCannotChangeWhileALineIsHeld) {
    Connected c;
    ASSERT_TRUE(c.client.sendRaw("NOO"));
    TFtpCtrlSocket& session = *c.ts.server->ClientAt(0);
    ASSERT_TRUE(pumpUntil([&] { return session.RecvCount() == 3; }));
    EXPECT_THROW(session.SetRcvSize(4096), ftp::EFtpCtrlSocketException);
    EXPECT_EQ(session.RcvSize(), 2048);
    ASSERT_TRUE(c.client.sendRaw("P\r\n"));
    EXPECT_EQ(c.client.readReply(), "200 Ok. Parameter was ''.");
    session.SetRcvSize(4096);
    EXPECT_EQ(session.RcvSize(), 4096);
}

TEST(CommandTable, HoldsFortyOneEntries) {
    // The subclass exists only to read the protected CommandTable. The order of its keywords is
    // part of what the test checks.
    struct Probe : TFtpServer {
        std::vector<std::string> keywords() const {
            std::vector<std::string> k;
            for (const auto& e : CommandTable)
                k.push_back(e.Keyword);
            return k;
        }
    } probe;
    const std::vector<std::string> expected = {
        "PORT", "STOR", "RETR", "CWD",  "XPWD", "PWD",  "USER", "PASS", "LIST", "NLST", "TYPE",
        "SYST", "QUIT", "DELE", "SIZE", "REST", "RNFR", "RNTO", "MKD",  "RMD",  "ABOR", "PASV",
        "NOOP", "CDUP", "APPE", "STRU", "XMKD", "XRMD", "MDTM", "MODE", "OVER", "STOU", "FEAT",
        "MLST", "MLSD", "MFMT", "MD5",  "OPTS", "EPSV", "EPRT", "SITE"};
    EXPECT_EQ(probe.keywords(), expected);
    // With the table as listed, adding a further keyword throws FtpServerException.
    EXPECT_THROW(probe.AddCommand("HELP", &TFtpServer::CommandNOOP), ftp::FtpServerException);
}

TEST(Admission, DebugLoggerLines) {
    struct Collector : net::TDebugLogger {
        std::vector<std::string> lines;
        void DoDebugLog(const void*, const std::string& text) override { lines.push_back(text); }
    } logger;
    // With these two log options, one start, one client connection and one stop produce exactly
    // three lines. The middle line matches eight hex digits, "Client Connect Error - No Error
    // (#0)" and a decimal number.
    logger.LogOptions = {net::loProtSpecInfo, net::loProtSpecDump};
    TFtpServer server;
    server.DebugLogger = &logger;
    server.Addr = "127.0.0.1";
    server.Port = "0";
    server.Start();
    RawFtpClient client;
    ASSERT_TRUE(client.connect(server.ListenPort()));
    client.readReply();
    server.Stop();
    ASSERT_EQ(logger.lines.size(), 3u);
    EXPECT_EQ(logger.lines[0], "ServerSocket started");
    EXPECT_TRUE(std::regex_match(logger.lines[1],
                                 std::regex("[0-9A-F]{8} Client Connect Error - No Error \\(#0\\) "
                                            "[0-9]+")))
        << logger.lines[1];
    EXPECT_EQ(logger.lines[2], "ServerSocket stopped");
}

// A refused PASS is answered after a wait without holding up other sessions. The NOOP sent in the
// same packet is answered only after the refusal.
TEST(Login, RefusedPasswordIsAnsweredLaterWithoutBlockingOthers) {
    TestServer ts;
    RawFtpClient guesser, other;
    ASSERT_TRUE(guesser.connect(ts.port()));
    guesser.readReply();
    ASSERT_TRUE(other.connect(ts.port()));
    other.readReply();
    // The guesser's next command arrives in the same packet: it must wait its turn.
    ASSERT_TRUE(guesser.sendRaw("USER QX\r\nPASS guess\r\nNOOP after\r\n"));
    EXPECT_EQ(guesser.readReply(), "331 Password required for QX.");
    // An empty result within 300 ms shows that the 530 was not sent with the 331.
    EXPECT_EQ(guesser.readReply(300), ""); // the refusal is not sent at once
    EXPECT_EQ(other.cmd("NOOP meanwhile"), "200 Ok. Parameter was 'meanwhile'.");
    EXPECT_EQ(guesser.readReply(3000), "530 Login incorrect.");
    EXPECT_EQ(guesser.readReply(), "200 Ok. Parameter was 'after'.");
    // Tries stay unlimited.
    guesser.cmd("USER QX");
    EXPECT_EQ(guesser.cmd("PASS again", 3000), "530 Login incorrect.");
    guesser.cmd("USER QX");
    EXPECT_EQ(guesser.cmd("PASS zq"), "230 User QX logged in.");
}

// Refusals count against the client's machine: its IPv4 address however it arrived, or the
// /64 network of its IPv6 address, of which one machine may take any number of addresses.
TEST(Login, RefusalsCountPerClientMachine) {
    struct Row {
        const char* a;
        const char* b;
        bool same;
    };
    const std::vector<Row> rows = {
        {"127.0.0.1", "::ffff:127.0.0.1", true},   {"192.168.1.7", "192.168.1.8", false},
        {"2001:db8::1", "2001:db8::ffff:1", true}, {"2001:db8::1", "2001:db8:0:1::1", false},
        {"fe80::1%1", "fe80::2%1", true},          {"::1", "127.0.0.1", false},
    };
    for (const Row& row : rows) {
        const auto key = [](const char* text) {
            return TFtpServer::LoginDelayKey(*net::IpAddress::parse(text));
        };
        EXPECT_EQ(key(row.a) == key(row.b), row.same) << row.a << " " << row.b;
    }
}

// Over IPv6 too, refusals count against the machine: its right password waits as long as a
// wrong one would, and no other machine's waits at all.
TEST(Login, RefusalDelayOverIPv6) {
    if (!sock::hasIPv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback address ::1";
    TestServer ts(nullptr, "any");
    constexpr int DelayMs = 2000;
    ts.server->LoginFailureDelayMs = DelayMs;
    std::vector<std::string> checked;
    // The hook records every check with its address, and succeeds only for QX with zq.
    ts.server->OnAuthenticate = [&](TFtpServer&, TFtpCtrlSocket& client, const std::string& user,
                                    const std::string& pass, bool& ok) {
        checked.push_back(client.PeerAddress + " " + pass);
        ok = user == "QX" && pass == "zq";
        client.HomeDir = ts.rootLocal();
    };
    RawFtpClient guesser, owner, other;
    // All three clients reach the password step. Two share the ::1 address, and the third comes in
    // over IPv4.
    for (auto [c, host] : {std::pair{&guesser, "::1"}, {&owner, "::1"}, {&other, "127.0.0.1"}}) {
        ASSERT_TRUE(c->connect(ts.port(), host));
        c->readReply();
        c->cmd("USER QX");
    }
    guesser.sendRaw("PASS guess\r\n");
    // The clock starts only once the guesser's refusal has been checked, so the owner's PASS
    // arrives while that machine's wait is running.
    ASSERT_TRUE(pumpUntil([&] { return checked.size() == 1; }));
    QElapsedTimer clock;
    clock.start();
    owner.sendRaw("PASS zq\r\n");
    // The IPv4 client is answered before the delay ends. The owner's correct password, from the
    // same machine as the guesser, is answered no earlier than the delay.
    EXPECT_EQ(other.cmd("PASS zq"), "230 User QX logged in.");
    const qint64 otherAnswered = clock.elapsed();
    EXPECT_EQ(guesser.readReply(10000), "530 Login incorrect.");
    EXPECT_EQ(owner.readReply(10000), "230 User QX logged in.");
    EXPECT_GE(clock.elapsed(), DelayMs);
    EXPECT_LT(otherAnswered, DelayMs);
    // The order in which the three passwords are checked is not fixed, so the list is sorted
    // before the comparison.
    std::sort(checked.begin(), checked.end());
    EXPECT_EQ(checked, (std::vector<std::string>{"127.0.0.1 zq", "::1 guess", "::1 zq"}));
}

// The client reads the 331 and closes while its refusal is still waiting. The server must then
// drop the session and keep listening.
TEST(Login, SessionClosedDuringTheRefusalDelayIsHarmless) {
    TestServer ts;
    ts.server->LoginFailureDelayMs = 100;
    {
        RawFtpClient client;
        ASSERT_TRUE(client.connect(ts.port()));
        client.readReply();
        client.sendRaw("USER QX\r\nPASS bad\r\n");
        client.readReply();
    }
    // Reading is paused while the refusal waits, so the close is seen once it has gone out.
    ASSERT_TRUE(pumpUntil([&] { return ts.server->ClientCount() == 0; }));
    EXPECT_TRUE(ts.server->IsListening());
}
