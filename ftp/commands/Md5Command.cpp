// The MD5 command: the digest of one file, computed at once or, for files at or above the
// server's threshold, on a worker of the session whose reply follows when it has ended.

#include "ftp/commands/FileMd5.h"
#include "ftp/commands/FileUtilities.h"
#include "ftp/core/ClientProcessingThread.h"
#include "ftp/core/FtpServer.h"

#include <exception>

namespace ftp {

namespace {

const char* const Md5Keyword = "MD5";

TFtpString Md5Reply(const TFtpString& params, const TFtpString& sum) {
    return Format("251 \"%s\" %s", params, sum);
}

TFtpString Md5FailedReply(const TFtpString& what) {
    return Format("550 MD5 SUM failed : '%s'.", what);
}

} // namespace

void TFtpServer::CommandMD5(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                            TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer))
        return;
    Client.CommandKind = ftpcMD5;
    try {
        TFtpString path = BuildFilePath(Client, Client.Directory(), Params);
        TFtpString sum;
        bool allowed = true;
        TriggerCalculateMd5(Client, path, sum, allowed);
        if (!allowed) {
            Answer = "500 Cannot RETR.";
            return;
        }
        if (!sum.empty()) {
            Answer = Md5Reply(Params, UpperCase(sum));
            return;
        }
        const int64_t size = LocalFileSize(path);
        if (size == -1) {
            TriggerMd5Calculated(Client, path, TFtpString());
            Answer = Format("550 '%s': no such file.", Params);
            return;
        }
        if (MD5UseThreadFileSize == 0 || size < static_cast<int64_t>(MD5UseThreadFileSize)) {
            sum = UpperCase(FileMd5(path));
            TriggerMd5Calculated(Client, path, sum);
            Answer = sum.empty() ? Md5FailedReply(Params) : Md5Reply(Params, sum);
            return;
        }
        if (Client.ProcessingThread != nullptr) {
            Answer = Md5FailedReply(Params);
            return;
        }
        StartMd5Worker(Client, Params, path);
        Client.AnswerDelayed = true;
    } catch (const std::exception& e) {
        Answer = Md5FailedReply(e.what());
    }
}

void TFtpServer::StartMd5Worker(TFtpCtrlSocket& Client, const TFtpString& Params,
                                const TFtpString& FilePath) {
    auto* worker = new TClientProcessingThread;
    worker->Client = &Client;
    worker->ClientNumber = Client.ClientNumber;
    worker->FilePath = FilePath;
    worker->Params = Params;
    worker->Keyword = Md5Keyword;
    // Both calls are queued on this thread in this order: the result is handled before the
    // worker is freed.
    QObject::connect(
        worker, &QThread::finished, this,
        [this, worker] {
            try {
                ProcessingThreadFinished(*worker);
            } catch (const std::exception&) {
                // Like every deferred step, a failure here has no one to report to.
            }
        },
        Qt::QueuedConnection);
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater,
                     Qt::QueuedConnection);
    Client.ProcessingThread = worker;
    worker->start();
}

void TFtpServer::ProcessingThreadFinished(TClientProcessingThread& Worker) {
    Worker.wait(); // "finished" is emitted just before the thread's very end
    // The session may have gone meanwhile, and a newer one may live at its address.
    if (!IsClient(Worker.Client) || Worker.Client->ClientNumber != Worker.ClientNumber)
        return;
    TFtpCtrlSocket& client = *Worker.Client;
    client.ProcessingThread = nullptr;
    if (client.state() != net::wsConnected)
        return;
    TFtpString answer;
    if (Worker.Keyword != Md5Keyword) {
        answer = Format("500 Executing command %s failed", Worker.Keyword);
    } else {
        const TFtpString sum = UpperCase(Worker.Md5Sum);
        answer = sum.empty() ? Md5FailedReply(Worker.Params) : Md5Reply(Worker.Params, sum);
        TriggerMd5Calculated(client, Worker.FilePath, sum);
    }
    SendAnswer(client, answer);
}

// Runs on the worker's own thread: it reads only its own fields and writes only Md5Sum.
void TClientProcessingThread::run() {
    try {
        if (Keyword == Md5Keyword)
            Md5Sum = FileMd5(FilePath, [this] { return Terminated(); });
        else
            Md5Sum.clear();
    } catch (const std::exception&) {
        Md5Sum.clear();
    }
}

} // namespace ftp
