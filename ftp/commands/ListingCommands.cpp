// Placeholder handlers: these commands are answered "502 Command not implemented."
// until their implementation lands.

#include "ftp/core/FtpServer.h"

namespace ftp {

void TFtpServer::CommandLIST(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& Answer) {
    Answer = "502 Command not implemented.";
}

void TFtpServer::CommandNLST(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& Answer) {
    Answer = "502 Command not implemented.";
}

void TFtpServer::CommandMLST(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& Answer) {
    Answer = "502 Command not implemented.";
}

void TFtpServer::CommandMLSD(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& Answer) {
    Answer = "502 Command not implemented.";
}

} // namespace ftp
