#pragma once
// Entries that no client may see or touch, whatever it calls them. Every command that takes a
// path asks IsHiddenFromClients (the path builder refuses such a path), and every listing asks
// HidesName for each name of the folder it lists; each rule is one line in HidesName. The
// first, the server's own files (platform::hiddenFromClients), the platform layer applies to
// every path and search by itself, so they are simply not there for a client.

#include "ftp/core/FtpTypes.h"

namespace ftp {

class TFtpServer;
class TFtpCtrlSocket;

// Where a folder lies with respect to the program's own files (TFtpServer::ProgramFiles).
struct THiddenScope {
    bool ProgramFolder = false; // the program's own folder
    bool WithinHidden = false;  // one of its hidden folders (a plugin folder), or below one
};

// The scope of a local folder for a session, by its real location (links, junctions, letter
// case and short names resolved).
THiddenScope HiddenScopeOf(const TFtpServer& server, const TFtpCtrlSocket& client,
                           const TFtpString& folder);

// True when a name in a folder of that scope is hidden.
bool HidesName(const TFtpServer& server, const THiddenScope& scope, const TFtpString& name);

// True when a local path names a hidden entry for the session or lies below one.
bool IsHiddenFromClients(const TFtpServer& server, const TFtpCtrlSocket& client,
                         const TFtpString& localPath);

// A name Windows would run or load as code from the program's folder (".dll", ".exe", ...).
bool HasCodeExtension(const TFtpString& name);

} // namespace ftp
