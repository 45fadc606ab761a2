#pragma once
// Running copies of the program on this desktop session: the window program runs once and a
// second start shows the first one's window; a listening server leaves a mark per port, so
// that a refused start can tell a running Tessaro FTP from another program. On POSIX systems
// neither exists: every start runs, and a refused port is another program's.

#include <memory>

namespace platform {

// True for the first copy of the window program; a later copy asks the first one to show its
// window (see showRequestMessage) and gets false.
bool claimFirstWindowInstance();

// True when a native window message is a second copy's request to show the window.
bool isShowRequest(const void* nativeMessage);

// Held while a server of this program listens on a port.
class ListeningMark {
public:
    explicit ListeningMark(int port);
    ~ListeningMark();
    ListeningMark(const ListeningMark&) = delete;
    ListeningMark& operator=(const ListeningMark&) = delete;

private:
    [[maybe_unused]] void* handle_ = nullptr; // used by the Windows mark only
};

// True when a server of this program (a window program or a console host) listens on the
// port in this desktop session.
bool listeningMarkExists(int port);

// Lets the console show the program's UTF-8 texts (Windows consoles use another code page).
void useUtf8Console();

} // namespace platform
