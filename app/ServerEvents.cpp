/*
 * Connects the FTP server object to the host. ApplyHostConfiguration sets its fixed values. The
 * ServerEvents constructor stores lambdas capturing this in the server's event members, so each
 * handler reaches the sink, the account source and the Verbose flag through the object. Every
 * entry passes through log, which drops it when no sink was given. The start handler creates a
 * listening mark for the server's listen port and the stop handler releases it, so the mark exists
 * from start to stop.
 */
#include "app/ServerEvents.h"

#include "platform/LocalPath.h"
#include "platform/Machine.h"
#include "platform/ProgramVersion.h"

#include <QCoreApplication>

namespace app {

using ftp::TFtpCtrlSocket;
using ftp::TFtpServer;
using ftp::TFtpString;

void ApplyHostConfiguration(TFtpServer& server) {
    server.Banner = "220 Tessaro FTP Server ready.";
    server.Port = "ftp";
    server.Addr = "any"; // IPv6 and IPv4
    server.SetPasvPortRangeStart(16384);
    server.SetPasvPortRangeSize(0);
    server.Options = {ftp::ftpsCdupHome, ftp::ftpsCwdCheck};
    server.MaxClients = 0;
    // Files of 1 MiB and more are digested on a worker thread, so that a checksum of a large
    // show file does not hold every other session.
    server.MD5UseThreadFileSize = 1 << 20;
    // What the program runs, loads or keeps its settings in, wherever a served folder
    // reaches its folder: besides every name with a code extension there, its settings file,
    // Qt's configuration and plugin folders, and its executables without an extension.
    if (QCoreApplication::instance() != nullptr)
        server.ProgramFiles.Folder =
            platform::toLocalPath(QCoreApplication::applicationDirPath().toStdString() + '/');
    server.ProgramFiles.Names = {"Tessaroftp.INI",        "qt.conf",        "tessaro-ftp",
                                 "tessaro-ftpd",          "platforms",      "styles",
                                 "imageformats",          "iconengines",    "generic",
                                 "platforminputcontexts", "platformthemes", "tls",
                                 "networkinformation",    "printsupport",   "sqldrivers"};
}

std::string ServerEvents::Version() {
    return platform::programVersion();
}

ServerEvents::ServerEvents(TFtpServer& server, LogSink sink, AccountSource account)
    : server_(server), sink_(std::move(sink)), account_(std::move(account)) {
    server_.OnStart = [this](TFtpServer&) {
        // The mark records the port the server reports once started, not the configured Port text.
        listening_ = std::make_unique<platform::ListeningMark>(server_.ListenPort());
        log("Tessaro FTP-Server V" + Version() + " started");
        // The start entry is written in every case; the machine details only in verbose mode.
        if (!Verbose)
            return;
        log("Computer name: " + platform::computerName());
        log("Local User name: " + platform::userName());
        log("Workgroup: " + platform::workgroup());
    };
    server_.OnStop = [this](TFtpServer&) {
        listening_.reset();
        log("Tessaro FTP-Server stopped");
    };
    server_.OnClientConnect = [this](TFtpServer&, TFtpCtrlSocket& client, int) {
        log(client.PeerAddress + " connected");
    };
    server_.OnClientDisconnect = [this](TFtpServer&, TFtpCtrlSocket& client, int) {
        log(client.PeerAddress + " disconnected");
    };
    server_.OnClientCommand = [this](TFtpServer&, TFtpCtrlSocket&, TFtpString& keyword,
                                     TFtpString& params, TFtpString&) {
        if (Verbose)
            log("Client-Command: " + keyword + " " + params);
    };
    server_.OnAnswerToClient = [this](TFtpServer&, TFtpCtrlSocket&, TFtpString& answer) {
        if (Verbose)
            log("Answer to client: " + answer);
    };
    // The one account: names and password compared exactly; an accepted client is given
    // the root folder, as shown, for its home directory.
    server_.OnAuthenticate = [this](TFtpServer&, TFtpCtrlSocket& client, const TFtpString& userName,
                                    const TFtpString& password, bool& authenticated) {
        log("Login Username:" + userName + "      Password:" + password);
        const Account expected = account_();
        // Both the name and the password must match exactly, including case; an empty expected
        // name matches only an empty login name.
        authenticated = userName == expected.UserName && password == expected.Password;
        if (authenticated) {
            // HomeDir is set only on success, so a refused login leaves the client's home as it
            // was.
            client.HomeDir = expected.RootFolder;
            log("Authentication OK", LogColour::Green);
        } else {
            log("Authentication failed!", LogColour::Red);
        }
    };
    server_.OnMakeDirectory = [this](TFtpServer&, TFtpCtrlSocket&, const TFtpString& dir,
                                     bool& allowed) {
        if (Verbose)
            log("Make Directory: " + dir);
        // Creating and changing directories are always allowed; these handlers only log.
        allowed = true;
    };
    server_.OnChangeDirectory = [this](TFtpServer&, TFtpCtrlSocket&, const TFtpString& dir,
                                       bool& allowed) {
        if (Verbose)
            log("Change Directory: " + dir);
        allowed = true;
    };
    // The build and alter handlers never change dir; in verbose mode they log it with the client's
    // file fields.
    server_.OnBuildDirectory = [this](TFtpServer&, TFtpCtrlSocket& client, TFtpString& dir, bool) {
        if (!Verbose)
            return;
        log("Build Directory: " + dir);
        logSessionLines(client);
    };
    // Written whatever Verbose is, so this notice always reaches the log.
    server_.OnNameLeftOut = [this](TFtpServer&, TFtpCtrlSocket& client, const TFtpString& path) {
        log(client.PeerAddress +
            ": names that this client's encoding cannot carry are left "
            "out of its listings, " +
            path + " the first (a client that sends OPTS UTF8 ON sees them)");
    };
    server_.OnAlterDirectory = [this](TFtpServer&, TFtpCtrlSocket& client, TFtpString& dir, bool) {
        if (!Verbose)
            return;
        log("Alter Directory: " + dir);
        logSessionLines(client);
    };
}

void ServerEvents::logSessionLines(const TFtpCtrlSocket& client) const {
    log("  Client.Directory: " + client.Directory());
    log("  Client.FileName: " + client.FileName);
    log("  Client.FromFileName: " + client.FromFileName);
    log("  Client.ToFileName: " + client.ToFileName);
}

// Without a sink, nothing is written.
void ServerEvents::log(const std::string& text, LogColour colour) const {
    if (sink_)
        sink_(text, colour);
}

} // namespace app
