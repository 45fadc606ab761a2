#pragma once
// Reading the control connection's replies, for the test clients.

#include <cstdio>
#include <string>

namespace testsupport {

// Moves the first complete line out of `pending` into `line`, without its LF and one CR
// before it; false while no LF has arrived.
inline bool TakeLine(std::string& pending, std::string& line) {
    const auto lf = pending.find('\n');
    if (lf == std::string::npos)
        return false;
    line = pending.substr(0, lf);
    pending.erase(0, lf + 1);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// The data port of a "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)." reply; -1 for any
// other reply.
inline int PasvReplyPort(const std::string& reply) {
    const auto open = reply.find('(');
    if (reply.rfind("227 ", 0) != 0 || open == std::string::npos)
        return -1;
    int h1, h2, h3, h4, p1, p2;
    if (std::sscanf(reply.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &h1, &h2, &h3, &h4, &p1, &p2) != 6)
        return -1;
    return p1 * 256 + p2;
}

} // namespace testsupport
