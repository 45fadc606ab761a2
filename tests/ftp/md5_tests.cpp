// The MD5 command and its digest: results against md5sum, the replies for missing names and
// failures, the events, and the worker used at or above the size threshold.

#include "ftp/commands/FileMd5.h"
#include "ftp/core/ClientProcessingThread.h"
#include "platform/File.h"
#include "tests/ftp/TransferSession.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPointer>
#include <QProcess>

#include <atomic>
#include <optional>

using namespace transfertest;

namespace {

// The digest md5sum gives for a native path, upper-cased. A Windows program cannot start
// md5sum (nor under Wine); there Qt's MD5 of the whole file read at once stands in.
std::string Md5sumOf(const std::string& nativePath) {
#ifdef _WIN32
    // A failed open is only recorded as a test failure; the digest is still taken of whatever
    // readAll returns, so the caller's comparison fails as well.
    QFile f(QString::fromStdString(nativePath));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5)
        .toHex()
        .toUpper()
        .toStdString();
#else
    QProcess p;
    p.start("md5sum", {QString::fromStdString(nativePath)});
    EXPECT_TRUE(p.waitForFinished(30000));
    // md5sum prints the 32 hex digits before the file name, so left(32) keeps only the digest, and
    // toUpper matches the server's upper-case form. If the process fails or times out, the output
    // is empty and so is the result.
    return p.readAllStandardOutput().left(32).toUpper().toStdString();
#endif
}

// One OnMd5Calculated call. The defaulted == lets whole vectors of events be compared in one
// EXPECT_EQ.
struct Md5Event {
    std::string path, sum;
    bool operator==(const Md5Event&) const = default;
};

// A server whose checksum events are recorded.
struct Md5Site {
    // The threshold becomes MD5UseThreadFileSize. ts is declared before root, so it is built when
    // root(ts) runs; swapping the two fields would hand Root an unbuilt server.
    explicit Md5Site(int threshold = 0) : root(ts) {
        ts.server->MD5UseThreadFileSize = threshold;
        // Both handlers capture this, so an Md5Site must stay where it is while its server lives;
        // a moved or copied site would leave the handlers writing into the old object.
        ts.server->OnMd5Calculated = [this](ftp::TFtpServer&, ftp::TFtpCtrlSocket&,
                                            const std::string& path, const std::string& sum) {
            events.push_back({path, sum});
        };
        ts.server->OnAnswerToClient = [this](ftp::TFtpServer&, ftp::TFtpCtrlSocket&,
                                             std::string& answer) {
            // Every reply the server sends passes through here, which lets a test prove that no
            // reply went out.
            answers.push_back(answer);
        };
    }
    TestServer ts;
    Root root;
    std::vector<Md5Event> events;
    std::vector<std::string> answers;
};

} // namespace

TEST(FileMd5, MatchesMd5sum) {
    TestServer ts;
    Root root(ts);
    // The sizes sit around 102400, the block size the stop test below counts in, and include 0.
    // Seeding Pattern with the size gives each pass different bytes.
    for (std::size_t size : {0, 1, 102399, 102400, 102401, 250000}) {
        SCOPED_TRACE(size);
        root.write("f.bin", Pattern(size, static_cast<unsigned>(size)));
        EXPECT_EQ(ftp::FileMd5(root.local("f.bin")), Md5sumOf(root.native("f.bin")));
    }
    // f.bin holds the last, 250000-byte pattern; the digest is 32 characters.
    EXPECT_EQ(ftp::FileMd5(root.local("f.bin")).size(), 32u);
    // A missing file throws rather than returning an empty digest.
    EXPECT_THROW(ftp::FileMd5(root.local("missing.bin")), platform::FileError);
}

// The callback is asked once per full 102400-byte block. With 5 * 102400 bytes it is asked 5
// times, one extra byte adds no ask, and 102399 bytes bring none. A true answer ends the read with
// an empty result, even on the last block (stopAt 5).
TEST(FileMd5, StopTestIsAskedAfterEveryFullBlock) {
    TestServer ts;
    Root root(ts);
    struct Row {
        std::size_t size;
        // asks is incremented before the comparison, so its first value is 1 and a stopAt of 0
        // never matches.
        int stopAt; // the ask that says stop; 0 = never
        int asks;
        bool empty;
    };
    const std::vector<Row> rows = {
        {5 * 102400, 0, 5, false}, {5 * 102400 + 1, 0, 5, false}, {102399, 0, 0, false},
        {5 * 102400, 1, 1, true},  {5 * 102400, 2, 2, true},      {5 * 102400, 5, 5, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.size) + " stop at " + std::to_string(row.stopAt));
        root.write("f.bin", Pattern(row.size));
        int asks = 0;
        const std::string sum =
            ftp::FileMd5(root.local("f.bin"), [&] { return ++asks == row.stopAt; });
        EXPECT_EQ(asks, row.asks);
        EXPECT_EQ(sum.empty(), row.empty);
        if (!row.empty) {
            EXPECT_EQ(sum, Md5sumOf(root.native("f.bin")));
        }
    }
}

TEST(Md5Command, Replies) {
    Md5Site site;
    // Each reply quotes the name as the client sent it. Each event gives the local path with
    // backslashes, and a bare MD5 gives the home with a trailing backslash. Missing names and a
    // folder still raise an event, with an empty sum. A drive without a current dir and a climb
    // above the home fail before any event.
    site.root.write("empty.bin", "");
    QDir(QString::fromStdString(site.ts.rootNative())).mkpath("docs");
    site.root.write("docs/show1.dat", Pattern(300000));
    const std::string emptySum = Md5sumOf(site.root.native("empty.bin"));
    // The MD5 of zero bytes checks the helper itself before the server is judged by it.
    EXPECT_EQ(emptySum, "D41D8CD98F00B204E9800998ECF8427E");
    const std::string showSum = Md5sumOf(site.root.native("docs/show1.dat"));
    struct Row {
        std::string command;
        std::string reply;
        std::vector<Md5Event> events;
    };
    const std::vector<Row> rows = {
        {"MD5 empty.bin",
         "251 \"empty.bin\" " + emptySum,
         {{site.root.local("empty.bin"), emptySum}}},
        {"MD5 docs/show1.dat",
         "251 \"docs/show1.dat\" " + showSum,
         {{site.root.local("docs\\show1.dat"), showSum}}},
        {"MD5 nosuch", "550 'nosuch': no such file.", {{site.root.local("nosuch"), ""}}},
        {"MD5 docs", "550 'docs': no such file.", {{site.root.local("docs"), ""}}},
        {"MD5", "550 '': no such file.", {{site.ts.rootLocal() + "\\", ""}}},
        {"MD5 D:x", "550 MD5 SUM failed : 'No current dir for 'D:''.", {}},
        {"MD5 ../x", "550 MD5 SUM failed : 'No permission'.", {}},
    };
    Session s(site.ts);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        // Cleared for each row, so each row's events are only its own command's.
        site.events.clear();
        EXPECT_EQ(s.cmd(row.command), row.reply);
        EXPECT_EQ(site.events, row.events);
    }
}

// The file stays open for writing while the command runs. At threshold 0 the failure is the
// system's message and no event fires. At threshold 1 the reply quotes only the name and an event
// with an empty sum fires.
TEST(Md5Command, FileInUseIsAFailure) {
    for (int threshold : {0, 1}) {
        SCOPED_TRACE(threshold);
        Md5Site site(threshold);
        site.root.write("busy.bin", "locked");
        platform::File writer;
        writer.open(site.root.local("busy.bin"), platform::File::Mode::WriteExisting);
        Session s(site.ts);
        const std::string reply = s.cmd("MD5 busy.bin");
        // 22 is the length of the prefix "550 MD5 SUM failed : '".
        EXPECT_EQ(reply.substr(0, 22), "550 MD5 SUM failed : '") << reply;
        if (threshold == 0) {
            // The system's message, and no event: nothing was computed.
            EXPECT_NE(reply, "550 MD5 SUM failed : 'busy.bin'.");
            EXPECT_TRUE(site.events.empty());
        } else {
            EXPECT_EQ(reply, "550 MD5 SUM failed : 'busy.bin'.");
            EXPECT_EQ(site.events, (std::vector<Md5Event>{{site.root.local("busy.bin"), ""}}));
        }
    }
}

// The event runs before any hashing. allowed = false refuses the command. A non-empty sum is
// answered upper-cased, with no OnMd5Calculated event. A replaced path is hashed, while the reply
// keeps the client's name.
TEST(Md5Command, EventsDecide) {
    Md5Site site;
    site.root.write("a.bin", "aaa");
    site.root.write("b.bin", "bbb");
    bool allow = true;
    std::string supplied;
    std::string redirect;
    site.ts.server->OnCalculateMd5 = [&](ftp::TFtpServer&, ftp::TFtpCtrlSocket&, std::string& path,
                                         std::string& sum, bool& allowed) {
        allowed = allow;
        sum = supplied;
        if (!redirect.empty())
            path = redirect;
    };
    Session s(site.ts);
    allow = false;
    EXPECT_EQ(s.cmd("MD5 a.bin"), "500 Cannot RETR.");
    allow = true;
    supplied = "0123abcdef";
    EXPECT_EQ(s.cmd("MD5 a.bin"), "251 \"a.bin\" 0123ABCDEF");
    EXPECT_TRUE(site.events.empty());
    supplied.clear();
    redirect = site.root.local("b.bin");
    EXPECT_EQ(s.cmd("MD5 a.bin"), "251 \"a.bin\" " + Md5sumOf(site.root.native("b.bin")));
    // Only the redirected command computed a digest, so one event.
    EXPECT_EQ(site.events.size(), 1u);
}

// At 1000000, the 2000000-byte files go to the worker and the 999999-byte file is answered inline.
// While the worker is busy, a second large file is refused by name.
TEST(Md5Command, WorkerAtTheThreshold) {
    Md5Site site(1000000);
    site.root.write("big1.bin", Pattern(2000000, 1));
    site.root.write("big2.bin", Pattern(2000000, 2));
    site.root.write("small.bin", Pattern(999999, 3));
    const std::string big1 = Md5sumOf(site.root.native("big1.bin"));
    Session s(site.ts);

    // The worker's reply follows the NOOP sent after it; a second large file is refused
    // meanwhile.
    ASSERT_TRUE(s.client.sendRaw("MD5 big1.bin\r\nMD5 big2.bin\r\nNOOP\r\n"));
    // The three commands arrive in one write, so big2 is asked for while big1 is still being
    // hashed.
    EXPECT_EQ(s.reply(), "550 MD5 SUM failed : 'big2.bin'.");
    EXPECT_EQ(s.reply().substr(0, 4), "200 ");
    EXPECT_EQ(s.reply(), "251 \"big1.bin\" " + big1);
    EXPECT_EQ(site.events, (std::vector<Md5Event>{{site.root.local("big1.bin"), big1}}));
    // The next batch must wait until the worker slot is cleared; otherwise big2 would be refused
    // again.
    ASSERT_TRUE(pumpUntil([&] { return s.server()->ProcessingThread == nullptr; }));

    // The worker is free again; a file below the threshold is answered at once.
    ASSERT_TRUE(s.client.sendRaw("MD5 big2.bin\r\nMD5 small.bin\r\nNOOP\r\n"));
    // small.bin, one byte under the threshold, is answered before the NOOP, and the worker's big2
    // reply comes last.
    EXPECT_EQ(s.reply(), "251 \"small.bin\" " + Md5sumOf(site.root.native("small.bin")));
    EXPECT_EQ(s.reply().substr(0, 4), "200 ");
    EXPECT_EQ(s.reply(), "251 \"big2.bin\" " + Md5sumOf(site.root.native("big2.bin")));
}

TEST(Md5Command, ClosingTheSessionStopsTheWorker) {
    Md5Site site(1000000);
    // Sparse, so it costs no disk; far more blocks than the close takes to arrive.
    site.root.write("huge.bin", "");
    // 2^28 bytes is 268435456, about 2621 full blocks, each one a point where the stop test is
    // asked.
    QFile(QString::fromStdString(site.root.native("huge.bin"))).resize(int64_t{1} << 28);
    Session s(site.ts);
    const std::size_t answersBefore = site.answers.size();
    ASSERT_TRUE(s.client.sendRaw("MD5 huge.bin\r\n"));
    ftp::TFtpCtrlSocket* session = s.server();
    ASSERT_NE(session, nullptr);
    // Waiting for the worker to exist means the close meets a running computation, not a queued
    // command.
    ASSERT_TRUE(pumpUntil([&] { return session->ProcessingThread != nullptr; }));
    // The QPointer turns null once the worker object is deleted, which is what the later pump
    // waits for.
    QPointer<ftp::TClientProcessingThread> worker = session->ProcessingThread;
    std::optional<bool> stoppedEmpty;
    // A direct connection runs the lambda on the worker's own thread as it finishes, so Md5Sum is
    // read while the object still exists.
    QObject::connect(
        worker.data(), &QThread::finished, worker.data(),
        [&stoppedEmpty, w = worker.data()] { stoppedEmpty = w->Md5Sum.empty(); },
        Qt::DirectConnection);
    s.client.socket().close();

    EXPECT_TRUE(pumpUntil([&] { return site.ts.server->ClientCount() == 0; }));
    EXPECT_TRUE(pumpUntil([&] { return worker.isNull(); }, 20000)); // ended and freed itself
    ASSERT_TRUE(stoppedEmpty.has_value());
    EXPECT_TRUE(*stoppedEmpty); // stopped, not run to the end of the file
    // After the close, the stopped worker neither answered nor reported a sum.
    EXPECT_EQ(site.answers.size(), answersBefore);
    EXPECT_TRUE(site.events.empty());
}
