// Data through the socket layer: echo, bulk sends, end of stream, resets, read pacing.
#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryFile>

#include <map>

using namespace net;
using nettest::Listener;
using nettest::RawClient;
using nettest::spinTurns;
using nettest::waitFor;
namespace sock = testsupport::sock;

namespace {

// Builds a repeatable byte sequence of the given length, so that what arrives can be compared byte
// for byte with what was sent. The i / 4099 term shifts the values every 4099 bytes, so the
// sequence does not simply repeat every 256 bytes. For example, index 1 gives 131, and index 2
// gives 262 & 0xFF = 6.
std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    return s;
}

// Counts the events the application delivers: every notification of a socket reaches it
// through one (a notifier's activation, a timer, a queued call), so the calls of a handler
// made between two counts came from one notification. (On Windows one processEvents() call
// delivers every message waiting, so turns of the loop would not tell.)
class EventCounter : public QObject {
public:
    // Installs itself on the application object, so it sees the events of every object. The
    // destructor removes it, so counting stops when the counter leaves its scope. An application
    // object must already exist.
    EventCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~EventCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count = 0;

protected:
    // Returns false so that every event still reaches its target; the filter only counts.
    bool eventFilter(QObject*, QEvent*) override {
        ++count;
        return false;
    }
};

// Each test gets a fresh reactor and a listener bound to it. Members are built in declaration
// order, so the listener is built after the reactor and destroyed before it.
class TransferTest : public ::testing::Test {
protected:
    Reactor reactor;
    Listener listener{reactor};
    // A single-shot timer given this object as its context will not fire once the fixture, and
    // this object with it, has been destroyed.
    QObject reactorProbe; // context of test timers

    // Waits both for the client to report a successful connect and for the listener to accept one
    // more socket than before. Counting from `before` keeps a socket accepted earlier in the same
    // test from satisfying the wait.
    std::unique_ptr<Socket> connectClient() {
        auto c = std::make_unique<Socket>(reactor);
        c->setAddr("127.0.0.1");
        c->setPort(std::to_string(listener.port()));
        bool connected = false;
        c->OnSessionConnected = [&](int err) {
            connected = err == 0;
        };
        std::size_t before = listener.accepted.size();
        c->connect();
        EXPECT_TRUE(waitFor([&] { return connected && listener.accepted.size() > before; }));
        // The callback captures the local `connected` by reference, so it is cleared before that
        // variable goes out of scope on return.
        c->OnSessionConnected = nullptr;
        return c;
    }

    // Returns the server side of the newest connection. The reference is valid only while
    // listener.accepted holds that socket, so clearing the list ends it.
    Socket& lastAccepted() { return *listener.accepted.back(); }

    // Reads everything that arrives on s into *into; counts the closes.
    static void collect(Socket& s, std::string* into, int* closedError) {
        // Reads at most 8192 bytes per notification and ignores results that are not positive. The
        // handlers keep `s` by reference and the two pointers as they are, so the caller must keep
        // all three alive while the socket can call back.
        s.OnDataAvailable = [&s, into](int) {
            char buf[8192];
            int n = s.receive(buf, sizeof buf);
            if (n > 0)
                into->append(buf, static_cast<std::size_t>(n));
        };
        // Callers start the error at -1, so any other value means the close was reported.
        s.OnSessionClosed = [closedError](int err) {
            *closedError = err;
        };
    }
};

TEST_F(TransferTest, Echo) {
    // Every accepted socket sends back whatever it reads, in pieces of up to 256 bytes.
    listener.onAccepted = [](Socket& s) {
        s.OnDataAvailable = [&s](int) {
            char buf[256];
            int n = s.receive(buf, sizeof buf);
            if (n > 0)
                s.send(buf, static_cast<std::size_t>(n));
        };
    };
    auto c = connectClient();
    std::string got;
    int closed = -1;
    collect(*c, &got, &closed);
    c->send("hello, echo");
    EXPECT_TRUE(waitFor([&] { return got == "hello, echo"; })) << got;
}

// Each row sends a total in blocks, with every block after the first sent from OnDataSent. The
// test expects exactly one OnDataSent per block, never raised while send() is still running, and
// with allSent() true each time.
TEST_F(TransferTest, BulkSendsDrainWithOneDataSentEach) {
    struct Row {
        const char* name;
        std::size_t total;
        std::size_t block; // sent again from OnDataSent until total is reached
    };
    // 8 MiB in one block gives 1 OnDataSent. 4 MiB in 64 KiB blocks gives 64. 256 KiB in 512-byte
    // blocks gives 512.
    const Row rows[] = {
        {"one large send", 8u << 20, 8u << 20},
        {"chained blocks", 4u << 20, 64u << 10},
        {"chained small blocks", 256u << 10, 512},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto c = connectClient();
        Socket& s = lastAccepted();
        std::string got;
        int closed = -1;
        collect(*c, &got, &closed);
        const std::string data = pattern(row.total);
        std::size_t queued = 0;
        int dataSent = 0;
        bool inSend = false;
        // `inSend` brackets the send() call so that the handler can detect a notification raised
        // from inside it. `n` clamps the last block to the bytes still unsent.
        auto sendNext = [&] {
            std::size_t n = std::min(row.block, data.size() - queued);
            inSend = true;
            s.send(data.data() + queued, n);
            inSend = false;
            queued += n;
        };
        s.OnDataSent = [&](int err) {
            EXPECT_EQ(err, 0);
            EXPECT_FALSE(inSend) << "OnDataSent raised inside send()";
            EXPECT_TRUE(s.allSent());
            ++dataSent;
            if (queued < data.size())
                sendNext();
        };
        sendNext();
        // The wait is longer than the default because the largest row moves 8 MiB.
        ASSERT_TRUE(waitFor([&] { return got.size() == data.size(); }, 20000)) << got.size();
        EXPECT_TRUE(got == data);
        // The client can hold every byte before the sender's last OnDataSent has run, so the count
        // of notifications is waited for rather than checked at once.
        EXPECT_TRUE(waitFor([&] { return queued == data.size() && s.allSent(); }));
        // The expected count is the total divided by the block, rounded up. For example, (4 MiB +
        // 64 KiB - 1) / 64 KiB = 64.
        EXPECT_TRUE(waitFor(
            [&] { return dataSent == static_cast<int>((row.total + row.block - 1) / row.block); }));
        EXPECT_EQ(s.bufferedBytes(), 0u);
    }
}

// A file range goes like a send: one OnDataSent per range, never inside the call, bytes
// exact; a range reaching past the file's end ends with the file.
TEST_F(TransferTest, FileRangesDrainWithOneDataSentEach) {
    if (!Socket::sendsFiles())
        GTEST_SKIP() << "this socket layer sends no file ranges";
    struct Row {
        const char* name;
        std::size_t fileSize;
        std::size_t offset; // of the first range
        std::size_t range;  // asked for each time, from OnDataSent until the end
    };
    // In "past the end", a 1 MiB range over 100000 bytes hands min(1048576, 100000) = 100000
    // bytes, which is short of the range, so the chain ends. In "chained ranges", 16 full ranges
    // reach exactly the file's end, and the chain ends because next == fileSize.
    const Row rows[] = {
        {"one range", 8u << 20, 0, 8u << 20},
        {"chained ranges", 4u << 20, 0, 256u << 10},
        {"from an offset", 1u << 20, 1000, 64u << 10},
        {"past the end", 100000, 0, 1u << 20},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        const std::string data = pattern(row.fileSize);
        ASSERT_EQ(file.write(data.data(), static_cast<qint64>(data.size())),
                  static_cast<qint64>(data.size()));
        // The socket reads the file through its descriptor, so the written bytes must leave Qt's
        // buffer before the first range is sent.
        ASSERT_TRUE(file.flush());
        // The descriptor belongs to the QTemporaryFile and stays open until the file is destroyed
        // at the end of this iteration.
        const int fd = file.handle();
        auto c = connectClient();
        Socket& s = lastAccepted();
        std::string got;
        int closed = -1;
        collect(*c, &got, &closed);
        std::size_t next = row.offset;
        int dataSent = 0, ranges = 0;
        bool inSend = false, ended = false;
        auto sendNext = [&] {
            inSend = true;
            s.sendFile(fd, static_cast<int64_t>(next), row.range);
            inSend = false;
            ++ranges;
        };
        s.OnDataSent = [&](int err) {
            EXPECT_EQ(err, 0);
            EXPECT_FALSE(inSend) << "OnDataSent raised inside sendFile()";
            EXPECT_TRUE(s.allSent());
            ++dataSent;
            // The bytes the last range actually handed must be the whole range, or only what
            // remains of the file past `next`.
            const auto handed = static_cast<std::size_t>(s.fileBytesHanded());
            EXPECT_EQ(handed, std::min(row.range, row.fileSize - next));
            next += handed;
            // A short range means the file's end was reached, so no further range is asked for.
            if (handed == row.range && next < row.fileSize)
                sendNext();
            else
                ended = true;
        };
        sendNext();
        const std::size_t expected = row.fileSize - row.offset;
        ASSERT_TRUE(waitFor([&] { return ended && got.size() == expected; }, 20000)) << got.size();
        EXPECT_TRUE(got == data.substr(row.offset));
        // Each sendFile() call must be confirmed by exactly one OnDataSent.
        EXPECT_EQ(dataSent, ranges);
        EXPECT_EQ(s.bufferedBytes(), 0u);
    }
}

// The client sends 1 MiB and closes from its own OnDataSent. In both read modes, the server must
// deliver every byte before it reports the close with error 0.
TEST_F(TransferTest, EndOfStreamClosesAfterAllDataWasRead) {
    for (bool noLoop : {false, true}) {
        SCOPED_TRACE(noLoop ? "noReceiveLoop" : "receive loop");
        auto c = connectClient();
        Socket& s = lastAccepted();
        s.setNoReceiveLoop(noLoop);
        std::string got;
        int closed = -1;
        std::size_t sizeAtClose = 0;
        collect(s, &got, &closed);
        // This replaces the close handler set by collect(), so that the size received at the
        // moment of the close is recorded as well.
        s.OnSessionClosed = [&](int err) {
            closed = err;
            sizeAtClose = got.size();
        };
        const std::string data = pattern(1u << 20);
        // Closing only once the data has left makes the end of stream follow the last byte.
        c->OnDataSent = [&](int) {
            c->close();
        };
        c->send(data);
        ASSERT_TRUE(waitFor([&] { return closed != -1; }, 20000));
        EXPECT_EQ(closed, 0);
        EXPECT_EQ(sizeAtClose, data.size());
        EXPECT_TRUE(got == data);
        EXPECT_EQ(s.state(), wsClosed);
    }
}

// The server queues 4 MiB and at once shuts down its sending side. The client must still get every
// byte and then a close with error 0, so the shutdown waits for the buffered data.
TEST_F(TransferTest, ShutdownSendWaitsForTheBufferedData) {
    auto c = connectClient();
    Socket& s = lastAccepted();
    std::string got;
    int closed = -1;
    collect(*c, &got, &closed);
    const std::string data = pattern(4u << 20);
    s.send(data);
    s.shutdown(ShutdownSend);
    ASSERT_TRUE(waitFor([&] { return closed != -1; }, 20000));
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(got == data) << got.size();
}

TEST_F(TransferTest, OwnReceiveShutdownDrainsWithoutClosing) {
    // The over-long-line path: shut down receiving, drain what is queued, reply, and close
    // once the reply has gone out.
    auto c = connectClient();
    Socket& s = lastAccepted();
    int closedBy = -1;
    std::size_t drained = 0;
    // On the first notification, receiving is shut down, everything already queued is read until
    // receive() stops returning bytes, and then the reply is sent. The 5000 bytes can arrive in
    // several pieces, so the drain loops.
    s.OnDataAvailable = [&](int) {
        s.shutdown(ShutdownReceive);
        char buf[1024];
        int n;
        while ((n = s.receive(buf, sizeof buf)) > 0)
            drained += static_cast<std::size_t>(n);
        s.send("500 Command too long\r\n");
    };
    s.OnSessionClosed = [&](int err) {
        closedBy = err;
    };
    bool sent = false;
    s.OnDataSent = [&](int) {
        sent = true;
    };
    std::string got;
    int clientClosed = -1;
    collect(*c, &got, &clientClosed);
    c->send(std::string(5000, 'A'));
    ASSERT_TRUE(waitFor([&] { return sent; }));
    // Extra turns of the loop give the layer the chance to close the socket on its own, which the
    // checks below rule out.
    spinTurns(20);
    EXPECT_EQ(closedBy, -1) << "closed by the layer after our own receive shutdown";
    EXPECT_EQ(s.state(), wsConnected);
    EXPECT_GT(drained, 0u);
    // The next check expects close() to report error 0 through OnSessionClosed before it returns.
    s.close();
    EXPECT_EQ(closedBy, 0);
    ASSERT_TRUE(waitFor([&] { return clientClosed != -1; }));
    EXPECT_EQ(got, "500 Command too long\r\n");
}

// A raw client sends some bytes and then resets. The accepted socket must report WSAECONNRESET
// whether or not a handler reads the data. In the second row nothing is sent.
TEST_F(TransferTest, PeerResetClosesWith10054) {
    struct Row {
        const char* name;
        bool reads;        // the data handler reads
        const char* bytes; // sent before the reset
    };
    const Row rows[] = {{"handler reads", true, "abc"}, {"no data handler", false, ""}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RawClient rc(listener.port());
        ASSERT_TRUE(waitFor([&] { return !listener.accepted.empty(); }));
        Socket& s = lastAccepted();
        std::string got;
        int closed = -1;
        if (row.reads)
            collect(s, &got, &closed);
        else
            s.OnSessionClosed = [&](int err) {
                closed = err;
            };
        rc.sendAll(row.bytes);
        rc.reset();
        ASSERT_TRUE(waitFor([&] { return closed != -1; }));
        EXPECT_EQ(closed, WSAECONNRESET);
        // Dropping the accepted socket makes the next row wait for its own connection. It also
        // ends the reference `s`.
        listener.accepted.clear();
    }
}

// The reset reaches the socket before the layer has looked at it. The send must neither throw nor
// close at once. The close must come later with WSAECONNRESET, and OnDataSent must never fire.
TEST_F(TransferTest, SendAfterResetClosesOnALaterTurn) {
    RawClient rc(listener.port());
    ASSERT_TRUE(waitFor([&] { return !listener.accepted.empty(); }));
    Socket& s = lastAccepted();
    int closed = -1;
    int dataSent = 0;
    s.OnSessionClosed = [&](int err) {
        closed = err;
    };
    s.OnDataSent = [&](int) {
        ++dataSent;
    };
    rc.reset();
    // The reset has already arrived; the layer has not looked yet.
    EXPECT_NO_THROW(s.send(pattern(64 << 10)));
    EXPECT_EQ(closed, -1);
    ASSERT_TRUE(waitFor([&] { return closed != -1; }));
    EXPECT_EQ(closed, WSAECONNRESET);
    EXPECT_EQ(dataSent, 0);
}

TEST_F(TransferTest, PausedReadingHoldsDataUntilResumed) {
    // The peer's close while reading is paused is seen once reading resumes (Winsock reports
    // a close once, whether or not anyone listens).
    for (bool peerCloses : {false, true}) {
        SCOPED_TRACE(peerCloses ? "and the peer closes" : "the peer stays");
        RawClient rc(listener.port());
        ASSERT_TRUE(waitFor([&] { return !listener.accepted.empty(); }));
        Socket& s = lastAccepted();
        std::string got;
        int closed = -1;
        collect(s, &got, &closed);
        // Reading is paused before the peer sends, so nothing may be delivered until
        // resumeReading().
        s.pauseReading();
        ASSERT_TRUE(rc.sendAll("held back"));
        if (peerCloses)
            rc.closeNow();
        // Turns of the loop while paused, during which neither data nor a close may be delivered.
        spinTurns(30);
        EXPECT_EQ(got, "");
        EXPECT_EQ(closed, -1);
        s.resumeReading();
        EXPECT_TRUE(waitFor([&] { return got == "held back"; })) << got;
        if (peerCloses) {
            EXPECT_TRUE(waitFor([&] { return closed == 0; })) << closed;
        }
        listener.accepted.clear();
    }
}

// Our end of stream and every byte before it reached the peer only when the peer closes in
// order after reading them: a peer that reads part and resets must not look like one that
// read everything (a download cut short), on any system.
TEST_F(TransferTest, EndOfStreamTellsADeliveryFromAReset) {
    // Each row reads some or all of the data, then either closes in order or resets.
    struct Row {
        const char* name;
        std::size_t readBeforeClose; // everything when 0
        bool reset;
        bool delivered;
    };
    const Row rows[] = {{"reads all, closes", 0, false, true},
                        {"reads part, resets", 3000, true, false}};
    const std::string data = pattern(64u << 10);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawClient rc(listener.port());
        ASSERT_TRUE(waitFor([&] { return !listener.accepted.empty(); }));
        Socket& s = lastAccepted();
        int closed = -1;
        int64_t unacknowledgedAtEnd = -1;
        // A receive() that returns 0 is the peer's end of stream. The bytes still unacknowledged
        // at that moment are recorded; they stay -1 if no end of stream is seen.
        s.OnDataAvailable = [&](int) {
            char buf[256];
            if (s.receive(buf, sizeof buf) == 0)
                unacknowledgedAtEnd = s.unacknowledgedBytes();
        };
        s.OnSessionClosed = [&](int err) {
            closed = err;
        };
        s.send(data);
        s.shutdown(ShutdownSend);
        std::size_t read = 0;
        // With no partial read asked for, the target is one byte more than the data, 65536 + 1 =
        // 65537. Only the peer's end of stream, n <= 0, then ends the wait.
        const std::size_t wanted = row.readBeforeClose != 0 ? row.readBeforeClose : data.size() + 1;
        ASSERT_TRUE(waitFor([&] {
            char buf[4096];
            // Reads only while the descriptor is ready, so the predicate never blocks. Each read
            // is capped, so the partial row stops at exactly 3000 bytes.
            while (read < wanted && sock::ready(rc.fd(), false)) {
                const long n = sock::recvSome(rc.fd(), buf, std::min(sizeof buf, wanted - read));
                if (n <= 0)
                    return true; // the end of stream
                read += static_cast<std::size_t>(n);
            }
            return read >= wanted;
        }));
        if (row.reset)
            rc.reset();
        else
            rc.closeNow();
        ASSERT_TRUE(waitFor([&] { return closed != -1; }));
        // Delivery means a clean close and nothing left unacknowledged at the end of stream. A
        // reset fails at least one of the two.
        const bool delivered = closed == 0 && unacknowledgedAtEnd == 0;
        EXPECT_EQ(delivered, row.delivered)
            << "closed " << closed << ", unacknowledged at the end " << unacknowledgedAtEnd;
        listener.accepted.clear();
    }
}

// One unread byte must raise exactly one notification, however many turns pass. A second receive()
// then gets -1 with WSAEWOULDBLOCK, and new data notifies again.
TEST_F(TransferTest, UnreadDataIsNotifiedOnceUntilReceiveIsCalled) {
    RawClient rc(listener.port());
    ASSERT_TRUE(waitFor([&] { return !listener.accepted.empty(); }));
    Socket& s = lastAccepted();
    int calls = 0;
    s.OnDataAvailable = [&](int) {
        ++calls;
    };
    ASSERT_TRUE(rc.sendAll("x"));
    ASSERT_TRUE(waitFor([&] { return calls == 1; }));
    spinTurns(30);
    EXPECT_EQ(calls, 1);
    char buf[8];
    EXPECT_EQ(s.receive(buf, sizeof buf), 1);
    EXPECT_EQ(s.receive(buf, sizeof buf), -1);
    EXPECT_EQ(s.lastError(), WSAEWOULDBLOCK);
    ASSERT_TRUE(rc.sendAll("y"));
    EXPECT_TRUE(waitFor([&] { return calls == 2; }));
}

// The handler reads one byte per call. With noReceiveLoop, no application event may carry more
// than one call. With the receive loop, the layer calls again while bytes remain, so some event
// carries several calls.
TEST_F(TransferTest, NoReceiveLoopReadsOncePerReadiness) {
    for (bool noLoop : {true, false}) {
        SCOPED_TRACE(noLoop ? "noReceiveLoop" : "receive loop");
        RawClient rc(listener.port());
        ASSERT_TRUE(waitFor([&] { return !listener.accepted.empty(); }));
        Socket& s = lastAccepted();
        s.setNoReceiveLoop(noLoop);
        EventCounter events;
        std::map<int, int> callsPerNotification;
        std::string got;
        s.OnDataAvailable = [&](int) {
            // Calls that see the same count had no event delivered between them, so they came from
            // one notification.
            ++callsPerNotification[events.count];
            char c;
            if (s.receive(&c, 1) == 1)
                got += c;
        };
        ASSERT_TRUE(rc.sendAll("0123456789"));
        EXPECT_TRUE(waitFor([&] { return got.size() == 10; }));
        EXPECT_EQ(got, "0123456789");
        int most = 0;
        for (const auto& [notification, n] : callsPerNotification)
            most = std::max(most, n);
        if (noLoop)
            EXPECT_EQ(most, 1);
        else
            EXPECT_GT(most, 1);
        listener.accepted.clear();
    }
}

// Each of 300 raw clients sends one byte, and every accepted socket must read its byte.
TEST_F(TransferTest, ManyReadySocketsAreAllServed) {
    // More ready sockets than one activation of the reactor handles.
    constexpr std::size_t kCount = 300;
    int served = 0;
    listener.onAccepted = [&served](Socket& s) {
        s.OnDataAvailable = [&s, &served](int) {
            char c;
            if (s.receive(&c, 1) == 1)
                ++served;
        };
    };
    // The clients are held until the end of the test so that their connections stay open.
    std::vector<std::unique_ptr<RawClient>> peers;
    for (std::size_t i = 0; i < kCount; ++i) {
        peers.push_back(std::make_unique<RawClient>(listener.port()));
        ASSERT_TRUE(peers.back()->ok());
    }
    ASSERT_TRUE(waitFor([&] { return listener.accepted.size() == kCount; }))
        << listener.accepted.size();
    for (const auto& peer : peers)
        ASSERT_TRUE(peer->sendAll("x"));
    EXPECT_TRUE(waitFor([&] { return served == static_cast<int>(kCount); })) << served;
}

// A receive() asking for 0 bytes returns 0 but must not be taken as end of stream. The handler
// then runs once without a close, and the 3 bytes stay readable.
TEST_F(TransferTest, ZeroLengthReceiveDoesNotEndTheStream) {
    RawClient rc(listener.port());
    ASSERT_TRUE(waitFor([&] { return !listener.accepted.empty(); }));
    Socket& s = lastAccepted();
    int calls = 0;
    int closed = -1;
    char buf[8];
    s.OnDataAvailable = [&](int) {
        ++calls;
        EXPECT_EQ(s.receive(buf, 0), 0);
    };
    s.OnSessionClosed = [&](int err) {
        closed = err;
    };
    ASSERT_TRUE(rc.sendAll("abc"));
    ASSERT_TRUE(waitFor([&] { return calls == 1; }));
    spinTurns(30);
    EXPECT_EQ(calls, 1); // a full reader pauses instead of spinning
    EXPECT_EQ(closed, -1);
    EXPECT_EQ(s.receive(buf, sizeof buf), 3);
}

// 20000 one-byte sends are chained from OnDataSent. A zero-delay timer started at the first
// confirmation must fire before the chain ends. It stays at -1 until the timer fires.
TEST_F(TransferTest, DataSentChainsYieldToTheEventLoop) {
    // Blocks that go out at once are confirmed on later turns, a bounded number per turn,
    // so a timer gets its turn long before a long chain of small sends ends.
    auto c = connectClient();
    Socket& s = lastAccepted();
    std::string got;
    int closed = -1;
    collect(*c, &got, &closed);
    constexpr int kBlocks = 20000;
    int sent = 0;
    int sentWhenTimerFired = -1;
    s.OnDataSent = [&](int) {
        if (++sent == 1)
            QTimer::singleShot(0, &reactorProbe, [&] { sentWhenTimerFired = sent; });
        if (sent < kBlocks)
            s.send("b");
    };
    s.send("b");
    ASSERT_TRUE(waitFor([&] { return sent == kBlocks; }, 20000));
    EXPECT_GE(sentWhenTimerFired, 0);
    EXPECT_LT(sentWhenTimerFired, kBlocks);
}

} // namespace
