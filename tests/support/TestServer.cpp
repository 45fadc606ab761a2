/*
 * Wraps a given or new engine server, listening on port 0 so the system picks one, with a single
 * account homed in the temporary root, and starts it immediately.
 */
#include "tests/support/TestServer.h"

#include "platform/LocalPath.h"

namespace testsupport {

std::string localPathOf(const std::string& nativePath) {
    return platform::toLocalPath(nativePath);
}

TestServer::TestServer(std::unique_ptr<ftp::TFtpServer> s, const std::string& addr)
    : server(s ? std::move(s) : std::make_unique<ftp::TFtpServer>()) {
    server->Addr = addr;
    server->Port = "0";
    server->Options = {ftp::ftpsCdupHome};
    // Computed once and captured by value for the authentication callback.
    const std::string home = rootLocal();
    server->OnAuthenticate = [home](ftp::TFtpServer&, ftp::TFtpCtrlSocket& client,
                                    const std::string& user, const std::string& pass, bool& ok) {
        ok = user == "QX" && pass == "zq";
        if (ok)
            client.HomeDir = home;
    };
    server->Start();
}

} // namespace testsupport
