#pragma once
// TUploadCommit: puts one finished upload on stable storage on a thread of its own (the file
// flushed and, for a whole file written aside, given its name), so that a slow disk never
// holds the server's thread. The server hands it the upload's file when the client has sent
// everything; its end comes back to the server's thread, which then sends the upload's final
// reply. It owns everything it works on: the session may end, and the server stop, meanwhile.

#include "ftp/core/FtpTypes.h"
#include "ftp/core/TransferStream.h"

#include <QThread>

#include <memory>

namespace ftp {

class TFtpCtrlSocket;

class TUploadCommit : public QThread {
public:
    TFtpCtrlSocket* Client = nullptr; // compared only, never followed from the worker
    int ClientNumber = 0;
    TFtpString Path;      // the upload's file
    bool Appends = false; // an append, which other appends may join
    TFtpString Reply;     // the success reply
    std::unique_ptr<TTransferStream> Stream;
    TFtpString Error; // why it failed; empty on success

protected:
    void run() override;
};

} // namespace ftp
