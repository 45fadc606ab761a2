#pragma once
// A plain non-blocking TCP socket for tests. Every wait turns the Qt event loop, so a server
// running on the test's own thread keeps working while the test waits for it.

#include <cstdint>
#include <string>

namespace testsupport {

class RawSocket {
public:
    RawSocket() = default;
    explicit RawSocket(int fd) : fd_(fd) {}
    ~RawSocket();
    RawSocket(RawSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    RawSocket& operator=(RawSocket&& o) noexcept;
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    // Connects to addr:port, optionally from bindAddr (e.g. "127.0.0.2"); waits up to
    // timeoutMs. Returns false when refused or timed out.
    bool connectTo(const std::string& addr, int port, const std::string& bindAddr = "",
                   int timeoutMs = 5000);
    // Listens on addr with a system-chosen port; returns the port, or -1.
    int listenOn(const std::string& addr = "127.0.0.1", int port = 0);
    // Waits for one connection on a listening socket.
    RawSocket acceptOne(int timeoutMs = 5000);

    bool writeAll(const std::string& data, int timeoutMs = 10000);
    // Reads what is there within the time; "" at end of stream or timeout (see eof()).
    std::string readSome(int timeoutMs = 5000);
    // Reads until the peer closes (or the time runs out); sets eof().
    std::string readToEnd(int timeoutMs = 20000);
    // Waits until the peer closed the connection (end of stream or reset).
    bool waitClosed(int timeoutMs = 5000);

    void shutdownWrite();
    // Closes with SO_LINGER 0, so the peer sees a reset.
    void resetClose();
    void close();

    bool valid() const { return fd_ >= 0; }
    bool eof() const { return eof_; }
    int fd() const { return fd_; }
    int localPort() const;

private:
    int fd_ = -1;
    bool eof_ = false;
};

} // namespace testsupport
