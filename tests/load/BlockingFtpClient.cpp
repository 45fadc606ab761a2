/*
 * Implements the blocking client with a try-then-wait pattern: each operation first makes the
 * socket call and, when it reports that it would block, waits in waitFor until a deadline fixed
 * once at the start of the operation. The whole call is bounded by its timeout, not each single
 * wait. BlockingSocket owns one descriptor and hands it over on move. BlockingFtpClient keeps the
 * bytes it has received but not yet used in pending_, cuts lines from them and joins multi-line
 * replies. Each command reads its reply before the next one is sent.
 */
#include "tests/load/BlockingFtpClient.h"

#include "tests/support/ReplyLines.h"
#include "tests/support/SocketCompat.h"

#include <cerrno>
#include <chrono>

namespace loadtest {

namespace sock = testsupport::sock;

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the events until the deadline; false on timeout.
bool waitFor(int fd, bool write, Clock::time_point deadline) {
    // The time left is recomputed on every turn, so repeated or interrupted waits never stretch
    // past the deadline.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        const int n = sock::waitReady(fd, write, static_cast<int>(left));
        if (n > 0)
            return true;
        // A zero result loops back; the recomputed time left is then at or below zero and ends the
        // wait as a timeout.
        if (n < 0 && !sock::wouldBlock())
            return false;
    }
}

Clock::time_point after(int timeoutMs) {
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

enum class Received { Data, End, Failed };

// Appends what one recv() brings, waiting for it until the deadline; Failed on an error, a
// reset or the deadline.
Received receive(int fd, std::string& out, Clock::time_point deadline) {
    for (;;) {
        char buf[65536];
        const long n = sock::recvSome(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            return Received::Data;
        }
        // A zero-byte recv is the peer's orderly close.
        if (n == 0)
            return Received::End;
        if (!sock::wouldBlock())
            return Received::Failed;
        if (!waitFor(fd, false, deadline))
            return Received::Failed;
    }
}

} // namespace

// The descriptor held before is closed first, and o is left at -1 so its destructor closes
// nothing; the self check keeps self-assignment from closing the socket being kept.
BlockingSocket& BlockingSocket::operator=(BlockingSocket&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

void BlockingSocket::close() {
    if (fd_ >= 0)
        sock::closeSocket(fd_);
    fd_ = -1;
}

void BlockingSocket::resetClose() {
    // An invalid socket returns at once, so setResetOnClose is never given -1.
    if (fd_ < 0)
        return;
    sock::setResetOnClose(fd_);
    close();
}

bool BlockingSocket::connectTo(int port, int timeoutMs) {
    close();
    fd_ = sock::newTcpSocket();
    if (fd_ < 0)
        return false;
    sockaddr_in sa = sock::ipv4("127.0.0.1", port);
    // A connect still in progress shows up as wouldBlock; its completion is then seen as
    // writability, and SO_ERROR tells success from refusal.
    if (::connect(sock::raw(fd_), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 &&
        !sock::wouldBlock())
        return false;
    if (!waitFor(fd_, true, after(timeoutMs)))
        return false;
    return sock::intOption(fd_, SOL_SOCKET, SO_ERROR) == 0;
}

int BlockingSocket::listenOn() {
    close();
    fd_ = sock::newTcpSocket();
    // Port 0 lets the system choose; getsockname reads the chosen port back in network order,
    // which ntohs converts for the caller.
    sockaddr_in sa = sock::ipv4("127.0.0.1", 0);
    socklen_t len = sizeof sa;
    if (fd_ < 0 || ::bind(sock::raw(fd_), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(sock::raw(fd_), 1) != 0 ||
        ::getsockname(sock::raw(fd_), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return -1;
    return ntohs(sa.sin_port);
}

BlockingSocket BlockingSocket::acceptOne(int timeoutMs) {
    const auto deadline = after(timeoutMs);
    for (;;) {
        const int fd = sock::acceptOne(fd_);
        if (fd >= 0)
            return BlockingSocket(fd);
        if (!sock::wouldBlock())
            return BlockingSocket();
        // One deadline covers every retry, so spurious wakeups cannot extend the wait beyond
        // timeoutMs.
        if (!waitFor(fd_, false, deadline))
            return BlockingSocket();
    }
}

bool BlockingSocket::writeAll(const std::string& data, int timeoutMs) {
    const auto deadline = after(timeoutMs);
    std::size_t done = 0;
    while (done < data.size()) {
        const long n = sock::sendSome(fd_, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // A zero-byte send is not treated as an error; it waits for writability like a would-block
        // result.
        if (n < 0 && !sock::wouldBlock())
            return false;
        if (!waitFor(fd_, true, deadline))
            return false;
    }
    return true;
}

bool BlockingSocket::readSome(std::string& out, int timeoutMs) {
    return receive(fd_, out, after(timeoutMs)) == Received::Data;
}

bool BlockingSocket::readToEnd(std::string& out, int timeoutMs) {
    const auto deadline = after(timeoutMs);
    for (;;) {
        switch (receive(fd_, out, deadline)) {
        case Received::Data:
            // Each piece of data loops with the same deadline, so the whole read to the close is
            // bounded by timeoutMs.
            continue;
        case Received::End:
            return true;
        case Received::Failed:
            return false;
        }
    }
}

bool BlockingFtpClient::connect(int port) {
    pending_.clear();
    if (!sock_.connectTo(port, timeoutMs_))
        return false;
    // rfind with position 0 is a prefix test on the reply.
    return readReply().rfind("220 ", 0) == 0;
}

std::string BlockingFtpClient::readLine(bool& ok) {
    const auto deadline = after(timeoutMs_);
    for (;;) {
        std::string line;
        // Lines already buffered in pending_ are used before any new read, since one recv can
        // bring several replies.
        if (testsupport::TakeLine(pending_, line)) {
            ok = true;
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !sock_.readSome(pending_, static_cast<int>(left))) {
            ok = false;
            return {};
        }
    }
}

std::string BlockingFtpClient::readReply() {
    bool ok = false;
    std::string reply = readLine(ok);
    // A '-' at index 3 opens a multi-line reply: "211-Features" sets end to "211 ", and lines are
    // joined until one begins with it.
    if (!ok || reply.size() < 4 || reply[3] != '-')
        return reply;
    const std::string end = reply.substr(0, 3) + " ";
    for (;;) {
        const std::string line = readLine(ok);
        // On a failed read, the part of the reply read so far is returned.
        if (!ok)
            return reply;
        reply += "\r\n" + line;
        if (line.compare(0, 4, end) == 0)
            return reply;
    }
}

std::string BlockingFtpClient::cmd(const std::string& line) {
    // A failed write returns "" without waiting for a reply.
    if (!sock_.writeAll(line + "\r\n", timeoutMs_))
        return {};
    return readReply();
}

bool BlockingFtpClient::login(const std::string& user, const std::string& password) {
    if (cmd("USER " + user).rfind("331 ", 0) != 0)
        return false;
    return cmd("PASS " + password).rfind("230 ", 0) == 0;
}

int BlockingFtpClient::pasv() {
    return testsupport::PasvReplyPort(cmd("PASV"));
}

bool BlockingFtpClient::waitClosed() {
    // readSome fails at the end of the stream, on a reset and on timeout; only the last
    // leaves the deadline passed.
    const auto deadline = after(timeoutMs_);
    std::string rest;
    // Everything the server still sends is discarded until readSome fails.
    while (sock_.readSome(rest, timeoutMs_))
        rest.clear();
    return Clock::now() < deadline;
}

} // namespace loadtest
