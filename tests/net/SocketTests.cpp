// Socket life cycle: listen, connect, close, configuration errors, deletion from callbacks.
#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifndef _WIN32
#include <unistd.h>
#endif

using namespace net;
using nettest::Listener;
using nettest::RawClient;
using nettest::waitFor;
namespace sock = testsupport::sock;

namespace {

bool lowPortsAllowed() {
    const int fd = sock::newTcpSocket(false);
    sock::setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    const sockaddr_in sa = sock::ipv4("127.0.0.1", 20);
    const bool ok = ::bind(sock::raw(fd), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    sock::closeSocket(fd);
    return ok;
}

// Connects from 127.0.0.1 port "ftp-data": port 20 itself where this process may bind it,
// else any port of the same address. Returns "" or what went wrong.
std::string connectFromLowPort(Reactor& reactor) {
    // The probe runs before the Socket attempts its own bind, so the expected local port is fixed
    // in advance.
    bool allowed = lowPortsAllowed();
    Listener l(reactor);
    Socket c(reactor);
    c.setAddr("127.0.0.1");
    c.setPort(std::to_string(l.port()));
    c.setLocalAddr("127.0.0.1");
    c.setLocalPort("ftp-data");
    bool connected = false;
    c.OnSessionConnected = [&](int err) {
        connected = err == 0;
    };
    c.connect();
    if (!waitFor([&] { return connected; }))
        return "not connected";
    if (c.localAddr() != "127.0.0.1")
        return "local address " + c.localAddr();
    // With low ports allowed the local port must be exactly 20. When they are refused, the Socket
    // must have fallen back to some other positive port instead of failing or reporting 20.
    if (allowed ? c.localPort() != 20 : (c.localPort() == 20 || c.localPort() <= 0))
        return "local port " + std::to_string(c.localPort()) +
               (allowed ? " with low ports allowed" : " with low ports refused");
    return "";
}

// One Reactor per test; every Socket and Listener in the test shares it, and waitFor drives its
// events.
class SocketTest : public ::testing::Test {
protected:
    Reactor reactor;

    // Connects a Socket client to the listener and waits until both ends are connected.
    std::unique_ptr<Socket> connectTo(Listener& l) {
        auto c = std::make_unique<Socket>(reactor);
        c->setAddr("127.0.0.1");
        c->setPort(std::to_string(l.port()));
        bool connected = false;
        c->OnSessionConnected = [&](int err) {
            connected = err == 0;
        };
        // Counting beforehand lets the wait see this connection's accept even when the listener
        // already holds earlier ones.
        std::size_t before = l.accepted.size();
        c->connect();
        EXPECT_TRUE(waitFor([&] { return connected && l.accepted.size() > before; }));
        // The handler captures the local connected flag by reference, and that flag ends when
        // connectTo returns, so the handler is cleared first.
        c->OnSessionConnected = nullptr;
        return c;
    }

    // A port on 127.0.0.1 that nobody listens on.
    int unusedPort() {
        // Binding port 0 lets the system pick a free port, which is read back before the socket
        // closes, leaving nothing listening there.
        Socket s(reactor);
        s.setAddr("127.0.0.1");
        s.setPort("0");
        s.listen();
        int p = s.localPort();
        s.close();
        return p;
    }
};

// On Linux, any value of TESSARO_NET_BACKEND other than "notifier", or none at all, selects epoll.
TEST_F(SocketTest, BackendFollowsTheEnvironment) {
    const char* env = std::getenv("TESSARO_NET_BACKEND");
#ifdef __linux__
    const bool epoll = !(env && std::strcmp(env, "notifier") == 0);
#else
    const bool epoll = false; // the only backend elsewhere is a notifier per socket
    (void)env;
#endif
    EXPECT_EQ(reactor.backend(), epoll ? Reactor::Backend::Epoll : Reactor::Backend::Notifier);
}

// Listening and closing must each raise exactly one OnChangeState: closed to listening, then
// listening to closed.
TEST_F(SocketTest, ListenOnPortZeroReportsTheBoundPortAndState) {
    Socket s(reactor);
    std::vector<std::pair<TSocketState, TSocketState>> changes;
    s.OnChangeState = [&](TSocketState o, TSocketState n) {
        changes.emplace_back(o, n);
    };
    s.setAddr("127.0.0.1");
    s.setPort("0");
    s.listen();
    EXPECT_EQ(s.state(), wsListening);
    EXPECT_GT(s.localPort(), 0);
    EXPECT_EQ(s.localAddr(), "127.0.0.1");
    s.close();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0], std::make_pair(wsClosed, wsListening));
    EXPECT_EQ(changes[1], std::make_pair(wsListening, wsClosed));
}

// A second listen on the listener's port must fail with the layer's text and code, leaving this
// socket closed.
TEST_F(SocketTest, ListenOnABusyPortRaisesTheLayersText) {
    Listener l(reactor);
    Socket s(reactor);
    s.setAddr("127.0.0.1");
    s.setPort(std::to_string(l.port()));
    try {
        s.listen();
        FAIL() << "second listen succeeded";
    } catch (const ESocketException& e) {
        EXPECT_NE(std::string(e.what()).find("Address already in use (#10048)"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(s.state(), wsClosed);
}

TEST_F(SocketTest, SetupErrorsRaise) {
    Listener l(reactor);
    Socket& open = l.socket();
    Socket closed(reactor);
    // Runs f and returns the exception text, or "(nothing raised)", so each check compares one
    // string.
    auto message = [](auto&& f) -> std::string {
        try {
            f();
        } catch (const ESocketException& e) {
            return e.what();
        }
        return "(nothing raised)";
    };
    // The listener is open, so changing its address, port or protocol, or connecting it, must
    // raise. The closed socket must raise on connect without a port, on send, and on getPeerName.
    EXPECT_EQ(message([&] { open.setAddr("1.2.3.4"); }), "Cannot change Addr if not closed");
    EXPECT_EQ(message([&] { open.setPort("21"); }), "Cannot change Port if not closed");
    EXPECT_EQ(message([&] { open.setProto("tcp"); }), "Cannot change Proto if not closed");
    EXPECT_EQ(message([&] { open.connect(); }), "Connect: Socket not closed");
    EXPECT_EQ(message([&] { closed.connect(); }), "Connect: No Port Specified");
    EXPECT_EQ(message([&] { closed.send("x"); }), "Socket is not connected (#10057)");
    EXPECT_NE(message([&] {
                  std::string a;
                  IpAddress n;
                  uint16_t p;
                  closed.getPeerName(a, n, p);
              }).find("GetPeerName"),
              std::string::npos);
    // An unresolvable host or an unknown service only needs to raise something, and the socket
    // must still be closed afterwards.
    closed.setAddr("no-such-host.invalid");
    closed.setPort("21");
    EXPECT_NE(message([&] { closed.connect(); }), "(nothing raised)");
    closed.setAddr("127.0.0.1");
    closed.setPort("no-such-service-here");
    EXPECT_NE(message([&] { closed.connect(); }), "(nothing raised)");
    EXPECT_EQ(closed.state(), wsClosed);
}

TEST_F(SocketTest, ConnectReportsBothEndsAddresses) {
    Listener l(reactor);
    auto c = connectTo(l);
    ASSERT_EQ(c->state(), wsConnected);
    // at(0) throws instead of reading past the end if connectTo's wait timed out.
    Socket& s = *l.accepted.at(0);
    EXPECT_EQ(s.state(), wsConnected);
    EXPECT_EQ(s.peerAddr(), "127.0.0.1");
    EXPECT_EQ(s.peerAddress().v4NetOrder(), htonl(INADDR_LOOPBACK));
    std::string addr;
    IpAddress ip;
    uint16_t port = 0;
    s.getPeerName(addr, ip, port);
    EXPECT_EQ(addr, "127.0.0.1");
    EXPECT_TRUE(ip.isV4() && ip.isLoopback());
    // The peer port seen on the accepted side is the client's own local port.
    EXPECT_EQ(port, c->localPort());
    EXPECT_EQ(c->peerAddr(), "127.0.0.1");
}

// IPv6 on its own, from a bound local address and a low port that falls back to any port.
TEST_F(SocketTest, IPv6ConnectionsReportTheirAddresses) {
    if (!nettest::hasIPv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback address ::1";
    Listener l(reactor, "::1");
    EXPECT_EQ(l.socket().localAddr(), "::1");
    Socket c(reactor);
    c.setAddr("::1");
    c.setPort(std::to_string(l.port()));
    c.setLocalAddr("::1");
    // "ftp-data" asks for local port 20. Only a positive port is required, since the bind may fall
    // back.
    c.setLocalPort("ftp-data");
    bool connected = false;
    c.OnSessionConnected = [&](int err) {
        connected = err == 0;
    };
    c.connect();
    ASSERT_TRUE(waitFor([&] { return connected && !l.accepted.empty(); }));
    Socket& s = *l.accepted[0];
    EXPECT_EQ(s.peerAddr(), "::1");
    EXPECT_TRUE(s.peerAddress().isV6() && s.peerAddress().isLoopback());
    EXPECT_EQ(l.peers.at(0), s.peerAddress());
    EXPECT_EQ(s.localAddr(), "::1");
    EXPECT_EQ(c.peerAddr(), "::1");
    EXPECT_EQ(c.localAddr(), "::1");
    EXPECT_GT(c.localPort(), 0);
    c.send("over six");
    std::string got;
    // The handler is installed before the loop runs again in waitFor, so the data sent above is
    // still delivered to it.
    s.OnDataAvailable = [&](int) {
        char buf[64];
        const int n = s.receive(buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<std::size_t>(n));
    };
    EXPECT_TRUE(waitFor([&] { return got == "over six"; }));
}

// "any" takes both families on one socket, and an IPv4 client reads as IPv4, not as the
// IPv4-mapped IPv6 address the dual-stack socket sees; "::" and "0.0.0.0" take one family.
TEST_F(SocketTest, AnyListensOnBothFamiliesAndIPv4ClientsReadAsIPv4) {
    // Without ::1, the IPv6 client and the single-family listeners are skipped.
    const bool v6 = nettest::hasIPv6Loopback();
    Listener any(reactor, "any");
    for (const char* client : {"127.0.0.1", "::1"}) {
        if (std::string(client) == "::1" && !v6)
            continue;
        SCOPED_TRACE(client);
        Socket c(reactor);
        c.setAddr(client);
        c.setPort(std::to_string(any.port()));
        bool connected = false;
        c.OnSessionConnected = [&](int err) {
            connected = err == 0;
        };
        const std::size_t before = any.accepted.size();
        c.connect();
        ASSERT_TRUE(waitFor([&] { return connected && any.accepted.size() > before; }));
        Socket& s = *any.accepted.back();
        EXPECT_EQ(s.peerAddr(), client);
        EXPECT_EQ(s.localAddr(), client);
        EXPECT_EQ(any.peers.back().toString(), client);
        EXPECT_EQ(any.peers.back().isV4(), std::string(client) == "127.0.0.1");
    }
    if (!v6)
        return;
    Listener only6(reactor, "::");
    Listener only4(reactor, "0.0.0.0");
    // ok() is false when the connect failed, so the IPv6-only listener must refuse an IPv4 client
    // while the IPv4 wildcard takes it.
    EXPECT_EQ(RawClient(only6.port()).ok(), false); // RawClient connects to 127.0.0.1
    EXPECT_EQ(RawClient(only4.port()).ok(), true);
}

#ifdef __linux__ // option names of Linux
// Both the outgoing and the accepted socket must carry keep-alive with the table's values: probes
// after 60 seconds idle, every 10 seconds, at most 6 of them.
TEST_F(SocketTest, OutgoingAndAcceptedConnectionsProbeForAVanishedPeer) {
    Listener l(reactor);
    auto c = std::make_unique<Socket>(reactor);
    std::vector<TSocketState> states;
    c->OnChangeState = [&](TSocketState, TSocketState n) {
        states.push_back(n);
    };
    c->setAddr("127.0.0.1");
    c->setPort(std::to_string(l.port()));
    bool connected = false;
    c->OnSessionConnected = [&](int err) {
        connected = err == 0;
    };
    c->connect();
    ASSERT_TRUE(waitFor([&] { return connected && !l.accepted.empty(); }));
    // A connect must pass through wsConnecting before wsConnected.
    EXPECT_EQ(states, (std::vector<TSocketState>{wsConnecting, wsConnected}));

    const struct {
        int level;
        int name;
        int value;
    } options[] = {{SOL_SOCKET, SO_KEEPALIVE, 1},
                   {IPPROTO_TCP, TCP_KEEPIDLE, 60},
                   {IPPROTO_TCP, TCP_KEEPINTVL, 10},
                   {IPPROTO_TCP, TCP_KEEPCNT, 6}};
    // handle() is the OS descriptor, so getsockopt reads the options straight from the kernel.
    for (Socket* s : {c.get(), l.accepted[0].get()}) {
        for (const auto& o : options) {
            int v = -1;
            socklen_t len = sizeof v;
            ASSERT_EQ(getsockopt(s->handle(), o.level, o.name, &v, &len), 0);
            EXPECT_EQ(v, o.value) << "option " << o.name;
        }
    }
}
#endif

TEST_F(SocketTest, OutgoingBindToALowPort) {
    EXPECT_EQ(connectFromLowPort(reactor), "");
}

TEST(SocketUnprivileged, OutgoingBindFallsBackWhenLowPortsAreRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "no privilege to give up here; OutgoingBindToALowPort covers the refusal";
#endif
    // Runs this binary again with --low-port-child in a separate process, so privileges given up
    // there stay out of this one. A nonzero exit fails the test and prints the child's stderr.
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--low-port-child"});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
}

// A refused connect first reports OnSessionConnected with the error while still wsConnecting, then
// OnSessionClosed with the same code, and ends closed.
TEST_F(SocketTest, RefusedConnectReportsThenCloses) {
    Socket c(reactor);
    c.setAddr("127.0.0.1");
    c.setPort(std::to_string(unusedPort()));
    std::vector<std::string> events;
    c.OnSessionConnected = [&](int err) {
        events.push_back("connected " + std::to_string(err));
        EXPECT_EQ(c.state(), wsConnecting);
    };
    c.OnSessionClosed = [&](int err) {
        events.push_back("closed " + std::to_string(err));
    };
    c.connect();
    EXPECT_TRUE(events.empty()); // the outcome is never reported inside connect()
    ASSERT_TRUE(waitFor([&] { return events.size() >= 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"connected 10061", "closed 10061"}));
    EXPECT_EQ(c.state(), wsClosed);
}

// close() raises OnSessionClosed within the call, with error 0 and the state already wsClosed. A
// second close raises nothing, even after the loop turns.
TEST_F(SocketTest, CloseRaisesSessionClosedOnceInsideTheCall) {
    Listener l(reactor);
    auto c = connectTo(l);
    int closedCalls = 0;
    int closedError = -1;
    c->OnSessionClosed = [&](int err) {
        ++closedCalls;
        closedError = err;
        EXPECT_EQ(c->state(), wsClosed);
    };
    c->close();
    EXPECT_EQ(closedCalls, 1);
    EXPECT_EQ(closedError, 0);
    c->close();
    nettest::spinTurns(10);
    EXPECT_EQ(closedCalls, 1);
    // A closed socket may be configured and used again.
    c->setPort(std::to_string(l.port()));
    bool connected = false;
    c->OnSessionConnected = [&](int err) {
        connected = err == 0;
    };
    c->connect();
    EXPECT_TRUE(waitFor([&] { return connected; }));
}

// Destroying a connected socket must raise neither OnSessionClosed nor OnChangeState, so handlers
// capturing test state never run from the destructor.
TEST_F(SocketTest, DestructorRaisesNothing) {
    Listener l(reactor);
    auto c = connectTo(l);
    bool raised = false;
    c->OnSessionClosed = [&](int) {
        raised = true;
    };
    c->OnChangeState = [&](TSocketState, TSocketState) {
        raised = true;
    };
    c.reset();
    EXPECT_FALSE(raised);
}

// Each block deletes the Socket inside a callback the layer is still dispatching. The final spins
// let any leftover notification come round, and it must not touch the deleted object.
TEST_F(SocketTest, DeletingTheSocketInsideEachCallbackIsSafe) {
    Listener l(reactor);
    // Data callback: delete while the layer is inside its read notification.
    {
        Socket* raw = nullptr;
        bool deleted = false;
        // onAccepted runs before setHandle, so the data handler is in place before any read
        // notification.
        l.onAccepted = [&](Socket& s) {
            raw = &s;
            s.OnDataAvailable = [&](int) {
                char buf[16];
                raw->receive(buf, sizeof buf);
                // Resetting the owning unique_ptr destroys the very Socket whose handler is
                // running.
                for (auto& p : l.accepted)
                    if (p.get() == raw)
                        p.reset();
                deleted = true;
            };
        };
        RawClient rc(l.port());
        ASSERT_TRUE(waitFor([&] { return raw != nullptr; }));
        rc.sendAll("hello");
        EXPECT_TRUE(waitFor([&] { return deleted; }));
        nettest::spinTurns(10);
        l.onAccepted = nullptr;
    }
    // Closed callback on a peer's end of stream, and data-sent callback.
    {
        auto c = connectTo(l);
        bool deleted = false;
        c->OnSessionClosed = [&](int) {
            c.reset();
            deleted = true;
        };
        // Closing the accepted end gives the client an end of stream, which raises its
        // OnSessionClosed.
        l.accepted.back()->close();
        EXPECT_TRUE(waitFor([&] { return deleted; }));
    }
    {
        auto c = connectTo(l);
        bool deleted = false;
        c->OnDataSent = [&](int) {
            c.reset();
            deleted = true;
        };
        c->send("payload");
        EXPECT_TRUE(waitFor([&] { return deleted; }));
    }
    // Refused connect: deleted inside OnSessionConnected, before the layer's own close.
    {
        auto c = std::make_unique<Socket>(reactor);
        c->setAddr("127.0.0.1");
        c->setPort(std::to_string(unusedPort()));
        bool deleted = false;
        c->OnSessionConnected = [&](int) {
            c.reset();
            deleted = true;
        };
        c->connect();
        EXPECT_TRUE(waitFor([&] { return deleted; }));
    }
    nettest::spinTurns(10);
}

// While a connection waits unaccepted, OnSessionAvailable is not raised again. Two pending
// connections give one call until accept() takes one; the remaining connection then brings the
// second call.
TEST_F(SocketTest, ListenerWaitsForAcceptBeforeNotifyingAgain) {
    Socket l(reactor);
    l.setAddr("127.0.0.1");
    l.setPort("0");
    int calls = 0;
    l.OnSessionAvailable = [&](int) {
        ++calls;
    };
    l.listen();
    RawClient first(l.localPort());
    RawClient second(l.localPort());
    ASSERT_TRUE(waitFor([&] { return calls == 1; }));
    nettest::spinTurns(30);
    EXPECT_EQ(calls, 1);
    // accept returns a raw handle; no Socket takes it, so it is closed directly.
    int h = l.accept();
    ASSERT_GE(h, 0);
    sock::closeSocket(h);
    // The second connection still waits, so the notification comes back.
    EXPECT_TRUE(waitFor([&] { return calls == 2; }));
}

TEST_F(SocketTest, AnExceptionLeavingAHandlerAbortsThatSocket) {
    // Listener: the handler fails before accepting; the listener closes, the rest goes on.
    Listener l(reactor);
    std::vector<TSocketState> listenerStates;
    l.socket().OnChangeState = [&](TSocketState, TSocketState n) {
        listenerStates.push_back(n);
    };
    auto c = std::make_unique<Socket>(reactor);
    c->setAddr("127.0.0.1");
    c->setPort(std::to_string(l.port()));
    // The accepting handler is saved so it can be restored after the throwing one.
    auto accepting = l.socket().OnSessionAvailable;
    l.socket().OnSessionAvailable = [](int) {
        throw ESocketException("admission failed");
    };
    c->connect();
    // The exception leaving the handler closes the listener, and its only state change is to
    // wsClosed.
    ASSERT_TRUE(waitFor([&] { return l.socket().state() == wsClosed; }));
    EXPECT_EQ(listenerStates, std::vector<TSocketState>{wsClosed});

    // Connected socket: a data handler that throws closes that connection only (its peer
    // then sees an end or a reset; another connection and the listener go on).
    l.socket().OnSessionAvailable = accepting;
    // The port is set back to "0" so listen picks a fresh port, which l.port() then reports to
    // connectTo.
    l.socket().setPort("0");
    l.socket().listen();
    c = connectTo(l);
    Socket& s = *l.accepted.back();
    auto bystander = connectTo(l);
    Socket& other = *l.accepted.back();
    int closed = -1;
    s.OnSessionClosed = [&](int err) {
        closed = err;
    };
    s.OnDataAvailable = [](int) {
        throw std::runtime_error("bad line");
    };
    c->send("x");
    ASSERT_TRUE(waitFor([&] { return closed != -1; }));
    // The aborted connection reports its close with error 0.
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(s.state(), wsClosed);
    nettest::spinTurns(10);
    EXPECT_EQ(other.state(), wsConnected);
    EXPECT_EQ(bystander->state(), wsConnected);
    EXPECT_EQ(l.socket().state(), wsListening);
}

// Closing from OnChangeState on the move to wsConnected must suppress OnSessionConnected and raise
// OnSessionClosed exactly once.
TEST_F(SocketTest, ClosingFromOnChangeStateDuringConnect) {
    Listener l(reactor);
    Socket c(reactor);
    c.setAddr("127.0.0.1");
    c.setPort(std::to_string(l.port()));
    int connectedCalls = 0;
    int closedCalls = 0;
    c.OnSessionConnected = [&](int) {
        ++connectedCalls;
    };
    c.OnSessionClosed = [&](int) {
        ++closedCalls;
    };
    c.OnChangeState = [&](TSocketState, TSocketState n) {
        if (n == wsConnected)
            c.close();
    };
    c.connect();
    ASSERT_TRUE(waitFor([&] { return closedCalls == 1; }));
    nettest::spinTurns(10);
    EXPECT_EQ(connectedCalls, 0);
    EXPECT_EQ(closedCalls, 1);
}

} // namespace

#ifndef _WIN32
// Child mode: the same connect after giving up root, so that the low port is refused.
int runLowPortChild() {
    // Only a root process changes identity. The group goes first, because after setuid to a
    // non-root user setgid is no longer permitted. Exit code 2 keeps this failure apart from a
    // wrong port (1).
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
        std::fprintf(stderr, "cannot drop privileges\n");
        return 2;
    }
    // If port 20 can still be bound, the fallback cannot be tested here, so the child passes with
    // a note.
    if (lowPortsAllowed()) {
        std::fprintf(stderr, "low ports are not refused here; fallback not exercised\n");
        return 0;
    }
    Reactor reactor;
    std::string problem = connectFromLowPort(reactor);
    if (!problem.empty())
        std::fprintf(stderr, "%s\n", problem.c_str());
    // Exits 0 only when connectFromLowPort found nothing wrong.
    return problem.empty() ? 0 : 1;
}
#endif
