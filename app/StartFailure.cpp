/*
 * Turns the socket layer's error text from a failed server start into advice for the user, and
 * checks whether a root folder can be served. A bind failure is recognised by the prefix "Bind:"
 * and by the number in parentheses. The port text is resolved with the socket layer's resolver; if
 * it does not resolve, the result falls back to no hint or to the plain error.
 */
#include "app/StartFailure.h"

#include "net/SocketAddress.h"
#include "net/SocketError.h"
#include "platform/Instance.h"

namespace app {

std::optional<std::string> LowPortHint(const std::string& error, const std::string& port,
                                       const std::string& executable) {
#ifdef _WIN32
    // No privilege guards the low ports on Windows; a refused bind there means that another
    // program holds the port for itself, which no setting of this program changes.
    (void)error;
    (void)port;
    (void)executable;
    return std::nullopt;
#else
    // The socket layer's text of a refused bind: "Bind: Permission denied (#10013)".
    if (error.rfind("Bind:", 0) != 0 || error.find("(#10013)") == std::string::npos)
        return std::nullopt;
    int number = 0;
    try {
        number = net::resolveTcpPort(port, "Listen");
    } catch (const net::ESocketException&) {
        return std::nullopt;
    }
    // Port 0 and ports from 1024 up need no privilege, so they get no hint; "ftp", which resolves
    // to 21, does get one.
    if (number == 0 || number >= 1024)
        return std::nullopt;
    return "Port " + std::to_string(number) +
           " needs a privilege: allow it with \"sudo setcap cap_net_bind_service=+ep " +
           executable +
           "\", or choose a port above 1023 with Port= in section [Tessaroftp] of "
           "Tessaroftp.INI";
#endif
}

namespace {

bool portHeldElsewhere(const std::string& error) {
    if (error.rfind("Bind:", 0) != 0)
        return false;
#ifdef _WIN32
    // On Windows 10013 also counts as held elsewhere; on other systems only 10048 does.
    if (error.find("(#10013)") != std::string::npos)
        return true;
#endif
    return error.find("(#10048)") != std::string::npos;
}

} // namespace

std::string StartFailureText(const std::string& error, const std::string& port) {
    if (!portHeldElsewhere(error))
        return error;
    int number = 0;
    try {
        number = net::resolveTcpPort(port, "Listen");
    } catch (const net::ESocketException&) {
        return error;
    }
    const std::string text = "Port " + std::to_string(number) + " is in use";
    // The listening mark tells whether this program in the same session already serves the port.
    if (platform::listeningMarkExists(number))
        return text + ": Tessaro FTP is already running and serves on it.";
    return text + " by another program; close that program, or choose another port.";
}

std::optional<std::string> RootFolderProblem(const std::string& localPath) {
    // Two leading separators in either direction, even mixed, mark a share, e.g. "\\srv\x" or
    // "//srv/x"; a one-character path never does.
    if (localPath.size() > 1 && (localPath[0] == '\\' || localPath[0] == '/') &&
        (localPath[1] == '\\' || localPath[1] == '/'))
        return std::string("is a network share, which clients cannot be given as their folder: "
                           "connect it as a network drive (Z:, say) and choose that drive's "
                           "folder");
    return std::nullopt;
}

} // namespace app
