// Placeholder handlers: these commands are answered "502 Command not implemented."
// until their implementation lands.

#include "ftp/core/FtpServer.h"

namespace ftp {

void TFtpServer::CommandCWD(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& Answer) {
    Answer = "502 Command not implemented.";
}

void TFtpServer::CommandCDUP(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& Answer) {
    Answer = "502 Command not implemented.";
}

void TFtpServer::CommandXPWD(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& Answer) {
    Answer = "502 Command not implemented.";
}

void TFtpServer::CommandPWD(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& Answer) {
    Answer = "502 Command not implemented.";
}

void TFtpServer::CommandChangeDir(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& Answer) {
    Answer = "502 Command not implemented.";
}

} // namespace ftp

namespace ftp {

// Plain assignment until the directory rules land.
void TFtpCtrlSocket::SetDirectory(const TFtpString& newPath) {
    directory_ = newPath;
}

TFtpString TFtpServer::BuildFilePath(TFtpCtrlSocket&, const TFtpString& Directory,
                                     const TFtpString& FileName) {
    return Directory + FileName;
}

} // namespace ftp
