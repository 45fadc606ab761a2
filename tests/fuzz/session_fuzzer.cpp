// Fuzzes line assembly and command dispatch: the input is what a client sends on the control
// connection. Each input gets a fresh session whose connection is one end of a local socket
// pair (so no data connection can ever reach another host: PORT needs the peer's address,
// which a socket pair does not have); the fuzzer writes the bytes into the other end and lets
// the session read, assemble and dispatch them as it does on a readiness notification.
//
// The first byte shapes the delivery: its low six bits give the size of the pieces the bytes
// are written in (0: all at once), its top two bits pick the session's receive buffer size.
// The session is confined to a temporary home holding a few files; every command that would
// change the file system is refused by the host's validation events, which also assert that
// the path they are asked about lies in the home.

#include "FuzzSupport.h"

#include "ftp/core/FtpServer.h"
#include "platform/LocalPath.h"

#include <QDir>
#include <QFile>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

using namespace ftp;
using fuzzsupport::Fail;
using fuzzsupport::WithinHome;

namespace {

class FuzzSession : public TFtpCtrlSocket {
public:
    using TFtpCtrlSocket::TFtpCtrlSocket;
    void DataAvailable() { TriggerDataAvailable(0); }
};

// The lines that line assembly must make of the bytes, however they are delivered: a line
// ends at LF (one CR before it is dropped); a buffer of RcvSize - 1 bytes without an LF
// becomes the line "OVER" and its bytes are dropped. partial receives what is left over.
std::vector<std::string> ExpectedLines(const uint8_t* data, std::size_t size, int rcvSize,
                                       std::string& partial) {
    std::vector<std::string> lines;
    partial.clear();
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n') {
            if (!partial.empty() && partial.back() == '\r')
                partial.pop_back();
            lines.push_back(partial);
            partial.clear();
        } else {
            partial += c;
            if (partial.size() == static_cast<std::size_t>(rcvSize) - 1) {
                lines.emplace_back("OVER");
                partial.clear();
            }
        }
    }
    return lines;
}

class FuzzServer : public TFtpServer {
public:
    // Admits a session over the given connected handle, as the listener's admission does.
    FuzzSession& Admit(int handle, const std::string& home, int rcvSize) {
        auto owned = std::make_unique<FuzzSession>(reactor());
        FuzzSession& client = *owned;
        ClientList.push_back(std::move(owned));
        client.ClientNumber = ++ConnectionCounter;
        client.setHandle(handle);
        client.SetRcvSize(rcvSize);
        Lines.clear();
        client.OnCommand = [this](TFtpCtrlSocket& c, char* buf, int len) {
            Lines.emplace_back(buf, static_cast<std::size_t>(len));
            DispatchCommand(c, buf, len);
        };
        client.OnSessionClosed = [this, &client](int) {
            PostMsg(MsgClientClosed(), client);
        };
        client.OnDataSent = [this, &client](int e) {
            ClientDataSent(client, e);
        };
        client.Options.insert(ftpsCdupHome);
        client.Options.insert(ftpsCwdCheck);
        client.HomeDir = home;
        client.BeginSession();
        return client;
    }

    std::vector<std::string> Lines; // every line the session handed to dispatch
};

// A temporary home with a file, an empty file and a sub-folder, removed at exit. The home
// is the only entry of its parent, so that searches of the parent (the home named without its
// backslash) stay cheap.
std::string MakeHome() {
    static QByteArray base;
    char pattern[] = "/tmp/tessaro-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        std::abort();
    base = pattern;
    const QByteArray native = base + "/home";
    QDir(base).mkpath("home/sub dir");
    QFile a(native + "/show.txt");
    if (a.open(QIODevice::WriteOnly))
        a.write("cue 1\r\ncue 2\r\n");
    QFile(native + "/empty").open(QIODevice::WriteOnly);
    QFile b(native + "/sub dir/b.bin");
    if (b.open(QIODevice::WriteOnly))
        b.write(QByteArray(3000, 'x'));
    std::atexit([] { QDir(base).removeRecursively(); });
    std::string home = platform::toLocalPath(native.toStdString());
    if (home.back() != '\\')
        home += '\\';
    return home;
}

void Refuse(const std::string& home, const char* what, const TFtpString& path, bool& allowed) {
    if (!WithinHome(path, home))
        Fail(what, path);
    allowed = false;
}

struct Fixture {
    Fixture() {
        home = MakeHome();
        server.Addr = "127.0.0.1";
        const std::string h = home;
        server.OnValidatePut = [h](TFtpServer&, TFtpCtrlSocket&, TFtpString& p, bool& a) {
            Refuse(h, "STOR path outside the home", p, a);
        };
        server.OnValidateDele = [h](TFtpServer&, TFtpCtrlSocket&, TFtpString& p, bool& a) {
            Refuse(h, "DELE path outside the home", p, a);
        };
        server.OnValidateRmd = [h](TFtpServer&, TFtpCtrlSocket&, TFtpString& p, bool& a) {
            Refuse(h, "RMD path outside the home", p, a);
        };
        server.OnValidateRnFr = [h](TFtpServer&, TFtpCtrlSocket&, TFtpString& p, bool& a) {
            Refuse(h, "RNFR path outside the home", p, a);
        };
        server.OnValidateRnTo = [h](TFtpServer&, TFtpCtrlSocket&, TFtpString& p, bool& a) {
            Refuse(h, "RNTO path outside the home", p, a);
        };
        server.OnValidateMfmt = [h](TFtpServer&, TFtpCtrlSocket&, TFtpString& p, bool& a) {
            Refuse(h, "MFMT path outside the home", p, a);
        };
        server.OnMakeDirectory = [h](TFtpServer&, TFtpCtrlSocket&, const TFtpString& p, bool& a) {
            Refuse(h, "MKD path outside the home", p, a);
        };
        server.OnCalculateMd5 = [h](TFtpServer&, TFtpCtrlSocket&, TFtpString& p, TFtpString&,
                                    bool& a) {
            Refuse(h, "MD5 path outside the home", p, a);
        };
        // Reads are let through, but must stay in the home as well.
        server.OnValidateGet = [h](TFtpServer&, TFtpCtrlSocket&, TFtpString& p, bool&) {
            if (!WithinHome(p, h))
                Fail("RETR path outside the home", p);
        };
        server.OnValidateSize = [h](TFtpServer&, TFtpCtrlSocket&, TFtpString& p, bool&) {
            if (!WithinHome(p, h))
                Fail("SIZE path outside the home", p);
        };
        server.OnChangeDirectory = [h](TFtpServer&, TFtpCtrlSocket&, const TFtpString& d, bool&) {
            if (!WithinHome(d, h))
                Fail("CWD outside the home", d);
        };
    }
    fuzzsupport::Application app; // before the server, whose reactor needs it
    std::string home;
    FuzzServer server;
};

const int RcvSizes[] = {2048, 2, 7, 64};

// Discards the replies; with TESSARO_FUZZ_ECHO set they go to standard error, to follow
// what one input does.
void Drain(int fd) {
    static const bool echo = std::getenv("TESSARO_FUZZ_ECHO") != nullptr;
    char sink[4096];
    ssize_t n;
    while ((n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT)) > 0) {
        if (echo)
            std::fwrite(sink, 1, static_cast<std::size_t>(n), stderr);
    }
}

int Pending(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static Fixture fx;
    if (size == 0)
        return 0;
    const std::size_t piece = data[0] & 0x3F;
    const int rcvSize = RcvSizes[data[0] >> 6];
    ++data;
    --size;

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        std::abort();
    const int peer = fds[1];
    FuzzSession& client = fx.server.Admit(fds[0], fx.home, rcvSize);
    const int ours = fds[0];
    // A posted close (QUIT, OVER) frees the session; no other session is admitted meanwhile,
    // so its address identifies it. A close that waits for replies still queued (the event
    // loop that would send them does not run here) ends the input as well: OVER has shut
    // the receiving side and thrown away what the kernel held, and the server reads no more.
    const auto open = [&] {
        return fx.server.IsClient(&client) && client.state() == net::wsConnected &&
               !client.CloseRequestPending;
    };

    std::size_t sent = 0;
    while (sent < size && open()) {
        const std::size_t n = piece == 0 ? size - sent : std::min(piece, size - sent);
        if (::send(peer, data + sent, n, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(n))
            break;
        sent += n;
        // Every call reads once and dispatches what it holds; data the session does not
        // read while it is neither paused nor closed would stall the client for good.
        for (int calls = 0; open() && Pending(ours) > 0; ++calls) {
            if (client.CommandsPaused() || client.RepliesBacklogged())
                break;
            if (calls > static_cast<int>(size) + 8)
                Fail("line assembly stopped reading", std::to_string(client.RecvCount()));
            try {
                client.DataAvailable();
            } catch (const std::exception& e) {
                Fail("exception escaped dispatch", e.what());
            }
            Drain(peer);
        }
        QCoreApplication::sendPostedEvents(&fx.server, 0); // closes, aborts, deferred sends
    }

    // What was dispatched must be what the bytes hold, in order; a session that stayed open
    // has dispatched every complete line and holds the rest.
    std::string partial;
    const std::vector<std::string> expected = ExpectedLines(data, sent, rcvSize, partial);
    const bool whole = open();
    const std::vector<std::string>& lines = fx.server.Lines;
    if (lines.size() > expected.size() || (whole && lines.size() != expected.size()))
        Fail("line count", std::to_string(lines.size()) + " of " + std::to_string(expected.size()));
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] != expected[i])
            Fail("line differs", lines[i] + "] expected [" + expected[i]);
    if (whole && client.RecvCount() != static_cast<int>(partial.size()))
        Fail("partial line", std::to_string(client.RecvCount()) + " bytes held, expected " +
                                 std::to_string(partial.size()));
    fx.server.DisconnectAll();
    QCoreApplication::sendPostedEvents(&fx.server, 0); // messages for the freed session
    ::close(peer);
    return 0;
}
