#pragma once
// An FTP client for test threads other than the server's: it waits with poll() on its own
// sockets and never touches the Qt event loop, so many of them can run beside a server that
// is pumped on the main thread.

#include <string>

namespace loadtest {

class BlockingSocket {
public:
    BlockingSocket() = default;
    explicit BlockingSocket(int fd) : fd_(fd) {}
    ~BlockingSocket() { close(); }
    BlockingSocket(BlockingSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    BlockingSocket& operator=(BlockingSocket&& o) noexcept;
    BlockingSocket(const BlockingSocket&) = delete;
    BlockingSocket& operator=(const BlockingSocket&) = delete;

    // Connects to 127.0.0.1:port within the time; false when refused or timed out.
    bool connectTo(int port, int timeoutMs);
    // Listens on 127.0.0.1 with a system-chosen port; returns the port, or -1.
    int listenOn();
    // Waits for one connection on a listening socket; an invalid socket on timeout.
    BlockingSocket acceptOne(int timeoutMs);
    bool writeAll(const std::string& data, int timeoutMs);
    // Appends what arrives within the time; false at end of stream, on error or timeout.
    bool readSome(std::string& out, int timeoutMs);
    // Appends everything up to the peer's close; false on timeout or error (a reset).
    bool readToEnd(std::string& out, int timeoutMs);
    // Closes with SO_LINGER 0, so the peer sees a reset.
    void resetClose();
    void close();
    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

class BlockingFtpClient {
public:
    explicit BlockingFtpClient(int timeoutMs = 60000) : timeoutMs_(timeoutMs) {}

    // Connects and reads the banner; false unless it was a 220 reply.
    bool connect(int port);
    // One complete reply, continuation lines joined by CR LF; "" on timeout or close.
    std::string readReply();
    std::string cmd(const std::string& line);
    bool login(const std::string& user = "QX", const std::string& password = "zq");
    // PASV; the data port of the 227 reply, or -1.
    int pasv();
    // Waits for the server to close the control connection.
    bool waitClosed();

    BlockingSocket& socket() { return sock_; }
    int timeoutMs() const { return timeoutMs_; }

private:
    std::string readLine(bool& ok);

    BlockingSocket sock_;
    std::string pending_;
    int timeoutMs_;
};

} // namespace loadtest
