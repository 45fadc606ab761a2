#pragma once
// The host's side of the server's events, shared by the window program and the console host:
// the account check, the directory policy and the activity-log entries. The log entries go to
// a sink, so the window shows them in its log view and the console host prints them.

#include "ftp/core/FtpServer.h"
#include "platform/Instance.h"

#include <functional>
#include <memory>
#include <string>

namespace app {

enum class LogColour { Black, Red, Green, Blue };
using LogSink = std::function<void(const std::string& text, LogColour colour)>;

// The account the server accepts, read at each login (the window reads its edits then).
struct Account {
    std::string UserName;
    std::string Password;
    std::string RootFolder; // a local path, given to an accepted client as its HomeDir
};
using AccountSource = std::function<Account()>;

// The fixed values the host gives the server object: banner, port "ftp", passive range
// 16384/0, options [ftpsCdupHome, ftpsCwdCheck] (clients probe with CWD whether a folder
// exists), no client limit, checksums at once.
void ApplyHostConfiguration(ftp::TFtpServer& server);

// Assigns the host's handlers to the server's events. The object must outlive the server's
// use of those handlers.
class ServerEvents {
public:
    ServerEvents(ftp::TFtpServer& server, LogSink sink, AccountSource account);
    ServerEvents(const ServerEvents&) = delete;
    ServerEvents& operator=(const ServerEvents&) = delete;

    // Detail entries (commands, replies, directories, machine names) are written only while
    // this is set; the window sets it at creation and never clears it.
    bool Verbose = true;

    // The program version shown in the start entry ("1.2.0.0").
    static std::string Version();

private:
    void log(const std::string& text, LogColour colour = LogColour::Black) const;
    void logSessionLines(const ftp::TFtpCtrlSocket& client) const;

    ftp::TFtpServer& server_;
    LogSink sink_;
    AccountSource account_;
    std::unique_ptr<platform::ListeningMark> listening_; // while the server listens
};

} // namespace app
