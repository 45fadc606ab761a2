#include "app/StartFailure.h"

#include "net/SocketAddress.h"
#include "net/SocketError.h"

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
    if (number == 0 || number >= 1024)
        return std::nullopt;
    return "Port " + std::to_string(number) +
           " needs a privilege: allow it with \"sudo setcap cap_net_bind_service=+ep " +
           executable +
           "\", or choose a port above 1023 with Port= in section [Tessaroftp] of "
           "Tessaroftp.INI";
#endif
}

} // namespace app
