#pragma once
// A real server on 127.0.0.1 (or another address) with a system-chosen port and a temporary root
// folder, for tests.

#include "ftp/core/FtpServer.h"

#include <QTemporaryDir>

#include <memory>
#include <string>

namespace testsupport {

// The temporary folder as a local path ("C:\tmp\xyz"), the way the engine sees it.
std::string localPathOf(const std::string& nativePath);

struct TestServer {
    // Account QX / zq, home = the temporary root folder, options [ftpsCdupHome], listening on
    // addr ("any": both families, as the programs do).
    explicit TestServer(std::unique_ptr<ftp::TFtpServer> server = nullptr,
                        const std::string& addr = "127.0.0.1");
    int port() const { return server->ListenPort(); }
    std::string rootNative() const { return root.path().toStdString(); }
    std::string rootLocal() const { return localPathOf(rootNative()); }

    QTemporaryDir root;
    std::unique_ptr<ftp::TFtpServer> server;
};

} // namespace testsupport
