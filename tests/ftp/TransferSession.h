#pragma once
// A logged-in test client with data connections in either mode, and file helpers for the
// server's temporary root.

#include "tests/support/EventLoop.h"
#include "tests/support/RawFtpClient.h"
#include "tests/support/TestServer.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace transfertest {

using namespace testsupport;

// PASV and PORT, and their RFC 2428 forms EPSV and EPRT.
enum class Mode { Passive, Active, ExtendedPassive, ExtendedActive };
inline const char* ModeName(Mode m) {
    switch (m) {
    case Mode::Passive:
        return "PASV";
    case Mode::Active:
        return "PORT";
    case Mode::ExtendedPassive:
        return "EPSV";
    case Mode::ExtendedActive:
        return "EPRT";
    }
    return "?";
}

// "|1|127.0.0.1|port|" or "|2|::1|port|" for EPRT.
inline std::string EprtArg(const std::string& addr, int port) {
    const bool v6 = addr.find(':') != std::string::npos;
    return std::string("|") + (v6 ? "2" : "1") + "|" + addr + "|" + std::to_string(port) + "|";
}

// The port of a 229 reply, -1 if none.
inline int EpsvPort(const std::string& reply) {
    const auto open = reply.find("(|||");
    if (reply.rfind("229 ", 0) != 0 || open == std::string::npos)
        return -1;
    return std::atoi(reply.c_str() + open + 4);
}

// Deterministic bytes that differ from block to block, so a lost or repeated block shows.
inline std::string Pattern(std::size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// "127,0,0,1,p1,p2" for PORT.
inline std::string PortArg(const std::string& addr, int port) {
    std::string a = addr;
    for (char& c : a)
        if (c == '.')
            c = ',';
    return a + "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

struct Root {
    explicit Root(TestServer& ts) : ts_(ts) {}
    std::string native(const std::string& name) const { return ts_.rootNative() + "/" + name; }
    std::string local(const std::string& name) const { return ts_.rootLocal() + "\\" + name; }
    void write(const std::string& name, const std::string& bytes) const {
        QFile f(QString::fromStdString(native(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    bool exists(const std::string& name) const {
        return QFile::exists(QString::fromStdString(native(name)));
    }
    std::string read(const std::string& name) const {
        QFile f(QString::fromStdString(native(name)));
        if (!f.open(QIODevice::ReadOnly))
            return "<missing>";
        return f.readAll().toStdString();
    }
    TestServer& ts_;
};

struct Session {
    // Logged in from bindAddr (any local address when empty) to the server at host.
    explicit Session(TestServer& ts, const std::string& bindAddr = "",
                     const std::string& host = "127.0.0.1")
        : ts_(ts), host_(host) {
        EXPECT_TRUE(client.connect(ts.port(), host, bindAddr));
        EXPECT_EQ(client.readReply().substr(0, 4), "220 ");
        EXPECT_TRUE(client.login());
    }

    std::string cmd(const std::string& line) { return client.cmd(line); }
    std::string reply(int timeoutMs = 10000) { return client.readReply(timeoutMs); }

    // PASV or PORT before a transfer command; returns false when the server refused it.
    bool open(Mode mode) {
        mode_ = mode;
        switch (mode) {
        case Mode::Passive:
            pasvPort_ = client.pasv();
            return pasvPort_ > 0;
        case Mode::ExtendedPassive:
            pasvPort_ = EpsvPort(cmd("EPSV"));
            return pasvPort_ > 0;
        case Mode::Active:
        case Mode::ExtendedActive:
            break;
        }
        listener_ = RawSocket();
        const int port = listener_.listenOn(host_);
        const std::string command =
            mode == Mode::Active ? "PORT " + PortArg(host_, port) : "EPRT " + EprtArg(host_, port);
        return cmd(command).rfind("200 ", 0) == 0;
    }
    bool passive() const { return mode_ == Mode::Passive || mode_ == Mode::ExtendedPassive; }
    // After the 150 reply: the data connection, by connecting or by accepting.
    RawSocket connectData() {
        if (passive()) {
            RawSocket s;
            EXPECT_TRUE(s.connectTo(host_, pasvPort_));
            return s;
        }
        return listener_.acceptOne();
    }

    // RETR name in the mode: returns the bytes received; the final reply goes to *final.
    std::string download(Mode mode, const std::string& name, std::string* final) {
        if (!open(mode))
            return "<open failed>";
        const std::string r150 = cmd("RETR " + name);
        EXPECT_EQ(r150.substr(0, 4), "150 ") << r150;
        RawSocket data = connectData();
        std::string bytes = data.readToEnd();
        data.close(); // like real clients: the server's final reply waits for this close
        *final = reply();
        return bytes;
    }
    // STOR (or APPE, STOU) in the mode; returns the final reply, the 150 in *first.
    std::string upload(Mode mode, const std::string& command, const std::string& bytes,
                       std::string* first = nullptr) {
        if (!open(mode))
            return "<open failed>";
        const std::string r150 = cmd(command);
        if (first)
            *first = r150;
        if (r150.rfind("150 ", 0) != 0)
            return r150;
        RawSocket data = connectData();
        EXPECT_TRUE(data.writeAll(bytes));
        data.close();
        return reply();
    }

    // This client's session object on the server, found by the client's own port.
    ftp::TFtpCtrlSocket* server() {
        for (int i = 0; i < ts_.server->ClientCount(); ++i) {
            auto* c = ts_.server->ClientAt(i);
            if (c->PeerPort == client.socket().localPort())
                return c;
        }
        return nullptr;
    }

    TestServer& ts_;
    std::string host_; // the server's address as this client reaches it
    RawFtpClient client;
    Mode mode_ = Mode::Passive;
    int pasvPort_ = -1;
    RawSocket listener_;
};

} // namespace transfertest
