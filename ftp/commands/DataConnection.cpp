// Placeholder handlers: these commands are answered "502 Command not implemented."
// until their implementation lands.

#include "ftp/core/FtpServer.h"

namespace ftp {

void TFtpServer::CommandPORT(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& Answer) {
    Answer = "502 Command not implemented.";
}

void TFtpServer::CommandPASV(TFtpCtrlSocket&, TFtpString&, TFtpString&, TFtpString& Answer) {
    Answer = "502 Command not implemented.";
}

} // namespace ftp

namespace ftp {

void TFtpServer::SetPasvPortRangeStart(int value) {
    pasvPortRangeStart_ = value;
}
void TFtpServer::SetPasvPortRangeSize(int value) {
    pasvPortInUse_.assign(value, 0);
}
TFtpString TFtpServer::TakePasvPort() {
    return "0";
}
void TFtpServer::ReleasePasvPort(TFtpCtrlSocket& Client) {
    Client.PassiveMode = false;
}
void TFtpServer::PrepareReceiveConnection(TFtpCtrlSocket&) {}
void TFtpServer::PrepareSendConnection(TFtpCtrlSocket&) {}
void TFtpServer::DiscardPassiveConnection(TFtpCtrlSocket&, TransferDirection) {}

} // namespace ftp
