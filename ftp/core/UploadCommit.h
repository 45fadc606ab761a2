#pragma once
// TUploadCommit: puts one finished upload on stable storage on a worker thread (the file
// flushed and, for a whole file written aside, given its name), so that a slow disk never
// holds the server's thread. The server hands it the upload's file when the client has sent
// everything; its end comes back to the server's thread as a queued call, and the server then
// sends the upload's final reply. It owns everything it works on: the session may end, and the
// server stop, meanwhile.

#include "ftp/core/FtpTypes.h"
#include "ftp/core/TransferStream.h"

#include <QRunnable>

#include <memory>

namespace ftp {

class TFtpCtrlSocket;
class TFtpServer;

class TUploadCommit : public QRunnable {
public:
    // Where the end is reported, by a queued call; the server waits for its commits before
    // it goes.
    TFtpServer* Server = nullptr;
    TFtpCtrlSocket* Client = nullptr; // compared only, never followed from the worker
    int ClientNumber = 0;
    TFtpString Path;      // the upload's file
    bool Appends = false; // an append, which other appends may join
    TFtpString Reply;     // the success reply
    std::unique_ptr<TTransferStream> Stream;
    TFtpString Error; // why it failed; empty on success

    void run() override;
};

} // namespace ftp
