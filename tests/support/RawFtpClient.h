#pragma once
// A line client for the FTP control connection, for tests: send a command, read its reply.

#include "tests/support/RawSocket.h"

#include <string>
#include <vector>

namespace testsupport {

class RawFtpClient {
public:
    bool connect(int port, const std::string& addr = "127.0.0.1", const std::string& bindAddr = "");
    // Sends bytes exactly as given (no CR LF added).
    bool sendRaw(const std::string& bytes);
    // Reads one line without its CR LF; "" with ok=false on timeout or end of stream.
    std::string readLine(bool* ok = nullptr, int timeoutMs = 5000);
    // Reads one complete reply ("211-..." continuation lines up to "211 ..."), lines joined
    // by CR LF as they were sent; "" on timeout or end of stream.
    std::string readReply(int timeoutMs = 5000);
    // Sends line + CR LF and reads the reply.
    std::string cmd(const std::string& line, int timeoutMs = 5000);
    // USER and PASS; true when the server answered 230.
    bool login(const std::string& user = "QX", const std::string& password = "zq");
    // Sends PASV and returns the data port of the 227 reply (-1 if none).
    int pasv(std::string* reply = nullptr);
    bool waitClosed(int timeoutMs = 5000);

    RawSocket& socket() { return sock_; }

private:
    RawSocket sock_;
    std::string pending_;
};

} // namespace testsupport
