#pragma once
// TClientProcessingThread: a session's checksum worker. It digests one file on its own thread
// and hands the result back to the server's thread when it ends.

#include "ftp/core/FtpTypes.h"

#include <QThread>

#include <atomic>

namespace ftp {

class TFtpCtrlSocket;

class TClientProcessingThread : public QThread {
public:
    TFtpCtrlSocket* Client = nullptr;
    TFtpString Keyword;
    TFtpString Params;
    TFtpString FilePath;
    TFtpString Md5Sum;
    int ClientNumber = 0;

    // Asks the worker to stop at its next block boundary; does not wait.
    void Terminate() { stopRequested_ = true; }
    bool Terminated() const { return stopRequested_; }

protected:
    void run() override;

private:
    std::atomic<bool> stopRequested_{false};
};

} // namespace ftp
