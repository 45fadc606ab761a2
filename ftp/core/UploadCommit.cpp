// Uploads put on stable storage before their success is told, and the files that transfers
// hold meanwhile.

#include "ftp/core/UploadCommit.h"

#include "ftp/commands/TransferPipelines.h"
#include "ftp/core/FtpServer.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <exception>

namespace ftp {

// Runs on a worker thread: it touches only its own fields, and the server only to queue the
// report of its end.
void TUploadCommit::run() {
    try {
        Stream->Commit();
    } catch (const std::exception& e) {
        Error = e.what();
    }
    Stream.reset(); // closes what is left of the file here, off the server's thread
    TFtpServer* server = Server;
    QMetaObject::invokeMethod(
        server,
        [server, this] {
            try {
                server->CommitFinished(*this);
            } catch (const std::exception&) {
                // Like every deferred step, a failure here has no one to report to.
            }
        },
        Qt::QueuedConnection);
}

void TFtpServer::StartCommit(TFtpCtrlSocket& Client, std::unique_ptr<TTransferStream> Stream,
                             const TFtpString& Reply) {
    auto commit = std::make_unique<TUploadCommit>();
    commit->setAutoDelete(false); // the server frees it when its end has been handled
    commit->Server = this;
    commit->Client = &Client;
    commit->ClientNumber = Client.ClientNumber;
    commit->Path = Client.Transfer.Path;
    commit->Appends = Client.Transfer.Kind == TTransferKind::Appe;
    commit->Reply = Reply;
    commit->Stream = std::move(Stream);
    TUploadCommit* worker = commit.get();
    commits_.push_back(std::move(commit));
    Client.Commit = worker;
    Client.PauseCommands();
    commitPool_.start(worker);
}

void TFtpServer::CommitFinished(TUploadCommit& Commit) {
    const auto it = std::find_if(commits_.begin(), commits_.end(),
                                 [&Commit](const auto& c) { return c.get() == &Commit; });
    if (it == commits_.end())
        return;
    const std::unique_ptr<TUploadCommit> owned = std::move(*it);
    commits_.erase(it);
    // The session may have gone meanwhile, and a newer one may live at its address.
    TFtpCtrlSocket* client = FindClient(Commit.Client, Commit.ClientNumber);
    if (client == nullptr || client->Commit != &Commit)
        return;
    client->Commit = nullptr;
    SendAnswer(*client, Commit.Error.empty() ? Commit.Reply
                                             : "426 Connection closed; " + Commit.Error + ".");
    std::vector<TFtpString> held;
    held.swap(client->HeldReplies);
    for (const TFtpString& reply : held)
        SendAnswer(*client, reply);
    // A QUIT that waited ends the session now; otherwise the lines that waited go on.
    const bool ending = client->QuitPending || client->ControlClosed;
    AfterFinalReply(*this, *client);
    if (!ending)
        client->ResumeCommands();
}

bool TFtpServer::UploadHolds(const TFtpString& localPath) const {
    const bool uploading = std::any_of(ClientList.begin(), ClientList.end(), [&](const auto& c) {
        const TTransfer& t = c->Transfer;
        return t.Active() && t.IsUpload() && SameLocalPath(t.Path, localPath);
    });
    return uploading || std::any_of(commits_.begin(), commits_.end(), [&](const auto& c) {
               return SameLocalPath(c->Path, localPath);
           });
}

bool TFtpServer::TransferHolds(const TFtpString& localPath) const {
    const bool open = std::any_of(ClientList.begin(), ClientList.end(), [&](const auto& c) {
        const TTransfer& t = c->Transfer;
        return t.Active() && c->TransferStream && !t.Path.empty() &&
               LocalPathWithin(t.Path, localPath);
    });
    return open || std::any_of(commits_.begin(), commits_.end(),
                               [&](const auto& c) { return LocalPathWithin(c->Path, localPath); });
}

void TFtpServer::CheckUploadSharing(const TFtpCtrlSocket& Opener, const TFtpString& localPath,
                                    bool appends) const {
    const bool writing = std::any_of(ClientList.begin(), ClientList.end(), [&](const auto& c) {
        const TTransfer& t = c->Transfer;
        return c.get() != &Opener && t.Active() && t.IsUpload() && c->TransferStream &&
               SameLocalPath(t.Path, localPath) && !(appends && t.Kind == TTransferKind::Appe);
    });
    const bool committing = std::any_of(commits_.begin(), commits_.end(), [&](const auto& c) {
        return SameLocalPath(c->Path, localPath) && !(appends && c->Appends);
    });
    if (writing || committing)
        throw FtpServerException(platform::systemMessage(EBUSY));
}

} // namespace ftp
