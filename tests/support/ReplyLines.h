#pragma once
// Splitting received control-connection bytes into reply lines, for the test clients.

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

} // namespace testsupport
