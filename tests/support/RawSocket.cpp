/*
 * Implements RawSocket over the sock helpers with a non-blocking descriptor. Each wait runs
 * pumpUntil, retrying the non-blocking call inside the condition until it makes progress,
 * finishes, or times out. The Qt event loop keeps turning meanwhile, so an in-process server can
 * answer. eof_ records that the peer closed or the connection failed, and connectTo resets it.
 */
#include "tests/support/RawSocket.h"

#include "tests/support/EventLoop.h"
#include "tests/support/SocketCompat.h"

namespace testsupport {

RawSocket::~RawSocket() {
    close();
}

// The descriptor this object owns is closed before taking the other's; the source keeps -1, so its
// destructor closes nothing.
RawSocket& RawSocket::operator=(RawSocket&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        eof_ = o.eof_;
        o.fd_ = -1;
    }
    return *this;
}

void RawSocket::close() {
    if (fd_ >= 0)
        sock::closeSocket(fd_);
    fd_ = -1;
}

bool RawSocket::connectTo(const std::string& addr, int port, const std::string& bindAddr,
                          int timeoutMs) {
    close();
    eof_ = false;
    sock::Endpoint sa = sock::endpoint(addr.c_str(), port);
    fd_ = sock::newTcpSocket(true, sa.family());
    if (!bindAddr.empty()) {
        sock::Endpoint local = sock::endpoint(bindAddr.c_str(), 0);
        // Binding to bindAddr with port 0 fixes the source address the server will see.
        if (::bind(sock::raw(fd_), local.get(), local.length) != 0)
            return false;
    }
    // A non-blocking connect normally reports it is in progress, so that is not a failure; the
    // socket becoming writable ends the wait.
    if (::connect(sock::raw(fd_), sa.get(), sa.length) != 0 && !sock::wouldBlock())
        return false;
    if (!pumpUntil([this] { return sock::ready(fd_, true); }, timeoutMs))
        return false;
    // A failed connect also makes the socket writable, so SO_ERROR tells a refused connection
    // (non-zero) from an established one (0).
    return sock::intOption(fd_, SOL_SOCKET, SO_ERROR) == 0;
}

int RawSocket::listenOn(const std::string& addr, int port) {
    close();
    sock::Endpoint sa = sock::endpoint(addr.c_str(), port);
    fd_ = sock::newTcpSocket(true, sa.family());
#ifndef _WIN32
    sock::setIntOption(fd_, SOL_SOCKET, SO_REUSEADDR, 1);
#endif
    if (::bind(sock::raw(fd_), sa.get(), sa.length) != 0 || ::listen(sock::raw(fd_), 5) != 0)
        return -1;
    // With port 0 the system chooses the port, so it is read back from the socket.
    return localPort();
}

RawSocket RawSocket::acceptOne(int timeoutMs) {
    int accepted = -1;
    // accept is retried on each pump round until a connection waits; on timeout the result is an
    // invalid RawSocket holding -1.
    pumpUntil(
        [&] {
            accepted = sock::acceptOne(fd_);
            return accepted >= 0;
        },
        timeoutMs);
    return RawSocket(accepted);
}

int RawSocket::localPort() const {
    sock::Endpoint sa;
    sa.length = sizeof sa.storage;
    if (fd_ < 0 || ::getsockname(sock::raw(fd_), sa.get(), &sa.length) != 0)
        return -1;
    // Both families keep the port at the same place, right after the family.
    return ntohs(reinterpret_cast<const sockaddr_in*>(&sa.storage)->sin_port);
}

bool RawSocket::writeAll(const std::string& data, int timeoutMs) {
    std::size_t done = 0;
    return pumpUntil(
               [&] {
                   // done survives between pump rounds, so a partial send resumes where it
                   // stopped.
                   while (done < data.size()) {
                       long n = sock::sendSome(fd_, data.data() + done, data.size() - done);
                       if (n > 0) {
                           done += static_cast<std::size_t>(n);
                           continue;
                       }
                       if (n < 0 && sock::wouldBlock())
                           return false;
                       return true; // a hard error ends the wait; the check below reports it
                   }
                   return true;
               },
               timeoutMs) &&
           done == data.size();
}

std::string RawSocket::readSome(int timeoutMs) {
    std::string out;
    pumpUntil(
        [&] {
            char buf[65536];
            // Returns with the first data that arrives; zero bytes or a hard error mark end of
            // stream and leave the result empty.
            long n = sock::recvSome(fd_, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<std::size_t>(n));
                return true;
            }
            if (n == 0 || !sock::wouldBlock()) {
                eof_ = true;
                return true;
            }
            return false;
        },
        timeoutMs);
    return out;
}

std::string RawSocket::readToEnd(int timeoutMs) {
    std::string out;
    pumpUntil(
        [&] {
            char buf[65536];
            // Keeps reading while data arrives; only a would-block hands control back to the pump
            // for another round.
            for (;;) {
                long n = sock::recvSome(fd_, buf, sizeof buf);
                if (n > 0) {
                    out.append(buf, static_cast<std::size_t>(n));
                    continue;
                }
                if (n == 0 || !sock::wouldBlock()) {
                    eof_ = true;
                    return true;
                }
                return false;
            }
        },
        timeoutMs);
    return out;
}

bool RawSocket::waitClosed(int timeoutMs) {
    // Remaining data is discarded; eof_ tells whether the close was seen before the timeout.
    readToEnd(timeoutMs);
    return eof_;
}

void RawSocket::shutdownWrite() {
    if (fd_ >= 0)
        sock::shutdownWrite(fd_);
}

void RawSocket::resetClose() {
    if (fd_ < 0)
        return;
    sock::setResetOnClose(fd_);
    close();
}

} // namespace testsupport
