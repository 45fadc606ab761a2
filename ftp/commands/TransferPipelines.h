#pragma once
// The life of a session's transfer (TTransfer): the receive set (uploads into a local file,
// with the optional on-the-fly MD5) and the send set (a file or a listing stream, one block in
// flight at a time) that run over its data connection, and the one place that decides its
// final reply. A transfer succeeds only when the client ended it cleanly after the last byte;
// every other end is a failure reply, and exactly one final reply is sent either way.

#include "ftp/core/FtpServer.h"

namespace ftp {

using TransferDirection = TFtpServer::TransferDirection;

// Wires the handler set of the transfer's direction to the session's DataSocket.
void WireTransferHandlers(TFtpServer& server, TFtpCtrlSocket& client);
// Handlers of a passive connection that no transfer waits for: its data stays queued for the
// transfer command to come, and its close ends the passive mode without a reply.
void WireIdleHandlers(TFtpServer& server, TFtpCtrlSocket& client);
// Handlers of a passive connection given up by a failed command: what the client sends is
// dropped, and its close ends the passive mode without a reply.
void WireDiscardHandlers(TFtpServer& server, TFtpCtrlSocket& client);
// Gives a passive connection up that a failed command left, so a new transfer cannot use it.
void DropDiscardedPassive(TFtpServer& server, TFtpCtrlSocket& client);
// Removes every handler from a socket.
void ClearHandlerSet(net::Socket& socket);
// Starts the waiting transfer at once when its passive connection is there already.
void StartOrWaitPassive(TFtpCtrlSocket& client);

// Gives the transfer up from inside one of its handlers: the reason is kept for the failure
// reply, which the close that follows the posted MsgAbortTransfer sends.
void FailTransfer(TFtpServer& server, TFtpCtrlSocket& client, const TFtpString& reason);
// Finishes the transfer now if its client has ended it already: the rest of an upload is
// written, the close of a download's client is seen. Never waits.
void SettleTransfer(TFtpServer& server, TFtpCtrlSocket& client);
// Ends the transfer from the server's side: what the client has finished still succeeds, the
// rest fails with the reason. The final reply is sent before this returns.
void EndTransfer(TFtpServer& server, TFtpCtrlSocket& client, const TFtpString& reason);
// The end every transfer goes through: closes its file, resets the data state and sends its
// one final reply (none for a silent wind-down). A successful upload's file goes to its
// commit first, and the reply follows when the commit has ended.
void FinishTransfer(TFtpServer& server, TFtpCtrlSocket& client, int error);
// What follows a transfer's final reply: a QUIT that waited for it, or the end of a session
// whose control connection closed meanwhile.
void AfterFinalReply(TFtpServer& server, TFtpCtrlSocket& client);
// Finishes a running upload whose client has ended it (before the session's next command, so
// that the upload's reply comes first). True while the session waits for an upload's commit.
bool SettleUpload(TFtpServer& server, TFtpCtrlSocket& client);

} // namespace ftp
