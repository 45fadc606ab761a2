// Placeholder handlers: these commands are answered "502 Command not implemented."
// until their implementation lands.

#include "ftp/core/FtpServer.h"

namespace ftp {

void TFtpServer::CommandSTOR(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& Answer) {
    Answer = "502 Command not implemented.";
}

void TFtpServer::CommandRETR(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& Answer) {
    Answer = "502 Command not implemented.";
}

void TFtpServer::CommandAPPE(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& Answer) {
    Answer = "502 Command not implemented.";
}

void TFtpServer::CommandSTOU(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& Answer) {
    Answer = "502 Command not implemented.";
}

void TFtpServer::CommandREST(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& Answer) {
    Answer = "502 Command not implemented.";
}

void TFtpServer::CommandABOR(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& Answer) {
    Answer = "502 Command not implemented.";
}

} // namespace ftp
