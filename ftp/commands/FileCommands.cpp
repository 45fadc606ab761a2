// Placeholder handlers: these commands are answered "502 Command not implemented."
// until their implementation lands.

#include "ftp/core/FtpServer.h"

namespace ftp {

void TFtpServer::CommandDELE(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& Answer) {
    Answer = "502 Command not implemented.";
}

void TFtpServer::CommandRNFR(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& Answer) {
    Answer = "502 Command not implemented.";
}

void TFtpServer::CommandRNTO(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& Answer) {
    Answer = "502 Command not implemented.";
}

void TFtpServer::CommandMKD(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& Answer) {
    Answer = "502 Command not implemented.";
}

void TFtpServer::CommandRMD(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& Answer) {
    Answer = "502 Command not implemented.";
}

void TFtpServer::CommandSIZE(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& Answer) {
    Answer = "502 Command not implemented.";
}

void TFtpServer::CommandMDTM(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& Answer) {
    Answer = "502 Command not implemented.";
}

} // namespace ftp
