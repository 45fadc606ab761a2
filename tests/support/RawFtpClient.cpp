/*
 * Drives an FTP control connection line by line over a RawSocket. Bytes received beyond the
 * current line wait in pending_ for the next read, and replies are built from those lines. cmd
 * pairs one send with one reply read, and login and pasv build on cmd.
 */
#include "tests/support/RawFtpClient.h"

#include "tests/support/ReplyLines.h"


namespace testsupport {

bool RawFtpClient::connect(int port, const std::string& addr, const std::string& bindAddr) {
    // Leftover bytes from an earlier connection are dropped so they are not read as the new
    // greeting.
    pending_.clear();
    return sock_.connectTo(addr, port, bindAddr);
}

bool RawFtpClient::sendRaw(const std::string& bytes) {
    return sock_.writeAll(bytes);
}

std::string RawFtpClient::readLine(bool* ok, int timeoutMs) {
    for (;;) {
        std::string line;
        // Buffered lines are served before the socket is read again, so a chunk holding several
        // lines yields them across calls.
        if (TakeLine(pending_, line)) {
            if (ok)
                *ok = true;
            return line;
        }
        const std::string more = sock_.readSome(timeoutMs);
        if (more.empty()) {
            if (ok)
                *ok = false;
            return {};
        }
        pending_ += more;
    }
}

std::string RawFtpClient::readReply(int timeoutMs) {
    bool ok = false;
    std::string first = readLine(&ok, timeoutMs);
    if (!ok)
        return {};
    // "ddd-" opens a multi-line reply that ends with a line starting "ddd ".
    if (first.size() < 4 || first[3] != '-')
        return first;
    // For "211-Features" the reply ends at the first line beginning "211 "; a timeout before that
    // returns the lines gathered so far.
    const std::string end = first.substr(0, 3) + " ";
    std::string reply = first;
    for (;;) {
        std::string line = readLine(&ok, timeoutMs);
        if (!ok)
            return reply;
        reply += "\r\n" + line;
        if (line.compare(0, 4, end) == 0)
            return reply;
    }
}

std::string RawFtpClient::cmd(const std::string& line, int timeoutMs) {
    if (!sendRaw(line + "\r\n"))
        return {};
    return readReply(timeoutMs);
}

bool RawFtpClient::login(const std::string& user, const std::string& password) {
    cmd("USER " + user);
    // The USER reply is read and dropped so the PASS reply comes next; only a reply beginning "230
    // " counts as success.
    return cmd("PASS " + password).rfind("230 ", 0) == 0;
}

int RawFtpClient::pasv(std::string* reply) {
    const std::string r = cmd("PASV");
    if (reply)
        *reply = r;
    return PasvReplyPort(r);
}

bool RawFtpClient::waitClosed(int timeoutMs) {
    return sock_.waitClosed(timeoutMs);
}

} // namespace testsupport
