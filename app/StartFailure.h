#pragma once
// What the host says about a server start that failed, and about a root folder it cannot
// serve.

#include <optional>
#include <string>

namespace app {

// For a bind refused on a port below 1024 (a privilege Linux gives only to root or to a
// program granted it), one line that says how to allow it: the setcap command for the
// executable, or another port in the settings file. Nothing for any other failure, and
// nothing on Windows, where low ports need no privilege.
std::optional<std::string> LowPortHint(const std::string& error, const std::string& port,
                                       const std::string& executable);

// The message for a failed start: for a port another program holds (a bind refused as in
// use, and on Windows as refused, which is how a port held for exclusive use answers), that
// it is in use, by a running Tessaro FTP where this desktop session has one listening there;
// otherwise the error as it is.
std::string StartFailureText(const std::string& error, const std::string& port);

// Why a root folder (a local path, as the system reads it) cannot be served; nothing when it
// can. A network share ("\\server\share") cannot: sessions need a drive.
std::optional<std::string> RootFolderProblem(const std::string& localPath);

} // namespace app
