#pragma once
// The two pipelines that run over an open data connection: the receive set (uploads into a
// local file, with the optional on-the-fly MD5) and the send set (a file or a listing stream,
// one block in flight at a time). Each produces its transfer's final reply when the data
// connection closes; every failure becomes that reply by way of an abort.

#include "ftp/core/FtpServer.h"

namespace ftp {

using TransferDirection = TFtpServer::TransferDirection;

// Wires the handler set of the direction to the session's DataSocket (replacing any other).
void WireHandlerSet(TFtpServer& server, TFtpCtrlSocket& client, TransferDirection direction);
// Removes every transfer handler from a socket.
void ClearHandlerSet(net::Socket& socket);
// Hands the prepared transfer to a passive connection: starts it at once when the client has
// already connected, else leaves it waiting for the accept.
void StartOrWaitPassive(TFtpCtrlSocket& client);

// Gives the transfer up: the reason is kept for the failure reply, which the close following
// the posted MsgAbortTransfer sends.
void FailTransfer(TFtpServer& server, TFtpCtrlSocket& client, const TFtpString& reason);

} // namespace ftp
