// File transfers over real data connections in both modes: byte-exact content, restart
// offsets, append, unique names, abort, lost control connections and the upload digest.

#include "tests/ftp/TransferSession.h"

#include <QCryptographicHash>
#include <QDir>

using namespace transfertest;

namespace {

const Mode BothModes[] = {Mode::Passive, Mode::Active};

// Counts the messages the server posts to itself.
class EventCounter : public QObject {
public:
    explicit EventCounter(int& count) : count_(count) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() >= QEvent::User)
            ++count_;
        return false;
    }

private:
    int& count_;
};

} // namespace

TEST(Transfer, DownloadsAndUploadsAreByteExact) {
    const std::size_t sizes[] = {0, 1, 2048, 2049, 262144, 262145, 3 * 1024 * 1024 + 7};
    TestServer ts;
    Root root(ts);
    Session s(ts);
    for (Mode mode : BothModes) {
        for (std::size_t size : sizes) {
            SCOPED_TRACE(std::string(ModeName(mode)) + " " + std::to_string(size));
            const std::string bytes = Pattern(size, static_cast<unsigned>(size));
            root.write("down.bin", bytes);
            std::string final;
            EXPECT_TRUE(s.download(mode, "down.bin", &final) == bytes);
            EXPECT_EQ(final, "226 File sent ok");

            EXPECT_EQ(s.upload(mode, "STOR up.bin", bytes), "226 File received ok");
            EXPECT_TRUE(root.read("up.bin") == bytes);
        }
    }
}

TEST(Transfer, RestartOffsets) {
    struct Row {
        const char* what;
        bool upload;
        int rest;
        std::string expectReply;
        std::size_t sentSize; // download: bytes expected; upload: bytes sent
    };
    const std::string original = Pattern(1000, 7);
    const std::vector<Row> rows = {
        {"download from 100", false, 100, "226 File sent ok", 900},
        {"download from 1000", false, 1000, "226 File sent ok", 0},
        {"download beyond the end", false, 5000, "226 File sent ok", 0},
        {"upload at 100 keeps the tail", true, 100, "226 File received ok", 50},
        {"upload at the end extends", true, 1000, "226 File received ok", 50},
        {"upload beyond the end", true, 2000,
         "426 Connection closed; Unable to set resume position in local file.", 50},
    };
    TestServer ts;
    Root root(ts);
    Session s(ts);
    for (Mode mode : BothModes) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(ModeName(mode)) + " " + row.what);
            root.write("f.bin", original);
            EXPECT_EQ(s.cmd("REST " + std::to_string(row.rest)),
                      "350 REST supported. Ready to resume at byte offset " +
                          std::to_string(row.rest) + ".");
            if (!row.upload) {
                std::string final;
                const std::string got = s.download(mode, "f.bin", &final);
                EXPECT_EQ(final, row.expectReply);
                EXPECT_TRUE(got == original.substr(std::min<std::size_t>(row.rest, 1000)));
                EXPECT_EQ(got.size(), row.sentSize);
                continue;
            }
            const std::string part = Pattern(row.sentSize, 99);
            EXPECT_EQ(s.upload(mode, "STOR f.bin", part), row.expectReply);
            // Written from the offset on; the tail beyond the upload's end stays.
            std::string expected = original;
            if (row.rest <= 1000)
                expected = original.substr(0, row.rest) + part +
                           (row.rest + part.size() < 1000 ? original.substr(row.rest + part.size())
                                                          : std::string());
            EXPECT_TRUE(root.read("f.bin") == expected);
        }
    }
    // The offset lasts only until a data connection closes.
    root.write("f.bin", original);
    s.cmd("REST 100");
    std::string final;
    s.download(Mode::Passive, "f.bin", &final);
    EXPECT_TRUE(s.download(Mode::Passive, "f.bin", &final) == original);
}

TEST(Transfer, AppendToMissingAndExistingFile) {
    TestServer ts;
    Root root(ts);
    Session s(ts);
    std::string first;
    EXPECT_EQ(s.upload(Mode::Passive, "APPE new.txt", "abc", &first), "226 File received ok");
    EXPECT_EQ(first, "150 APPE supported.  Ready to append file \"new.txt\" at offset 0.");
    EXPECT_EQ(root.read("new.txt"), "abc");

    EXPECT_EQ(s.upload(Mode::Active, "APPE new.txt", "defg", &first), "226 File received ok");
    EXPECT_EQ(first, "150 APPE supported.  Ready to append file \"new.txt\" at offset 3.");
    EXPECT_EQ(root.read("new.txt"), "abcdefg");
}

TEST(Transfer, UniqueNameKeepsItsTmpTwin) {
    TestServer ts;
    Root root(ts);
    Session s(ts);
    std::string first;
    const std::string final = s.upload(Mode::Passive, "STOU", "unique data", &first);
    const std::string prefix = "150 Opening data connection for " + ts.rootLocal() + "\\FTP";
    ASSERT_EQ(first.substr(0, prefix.size()), prefix) << first;
    const std::string localName = first.substr(32, first.size() - 33); // without the "."
    EXPECT_EQ(final, "250 '" + localName + "': file created.");

    const std::string name = localName.substr(ts.rootLocal().size() + 1);
    EXPECT_EQ(root.read(name), "unique data");
    EXPECT_EQ(root.read(name + ".tmp"), "");

    // A proposed name that exists already gives way to a generated one.
    root.write("taken.txt", "old");
    ts.server->OnGetUniqueFileName = [](ftp::TFtpServer&, ftp::TFtpCtrlSocket&,
                                        ftp::TFtpString& n) {
        n = "taken.txt";
    };
    s.upload(Mode::Passive, "STOU", "x", &first);
    EXPECT_EQ(first.find("taken.txt"), std::string::npos) << first;
    EXPECT_EQ(root.read("taken.txt"), "old");
}

TEST(Transfer, AbortDuringDownloadRepliesTwiceInOrder) {
    TestServer ts;
    Root root(ts);
    root.write("big.bin", Pattern(16 * 1024 * 1024));
    for (Mode mode : BothModes) {
        SCOPED_TRACE(ModeName(mode));
        Session s(ts);
        ASSERT_TRUE(s.open(mode));
        ASSERT_EQ(s.cmd("RETR big.bin"), "150 Opening data connection for big.bin.");
        RawSocket data = s.connectData(); // never read: the server stalls on a full window
        ASSERT_TRUE(pumpUntil([&] { return s.server()->DataSessionOpen; }));
        ASSERT_TRUE(s.client.sendRaw("ABOR\r\n"));
        // 426 first, as clients that abort (Python's ftplib) expect of a cut transfer.
        EXPECT_EQ(s.reply(), "426 Connection closed; ABORT requested by client.");
        EXPECT_EQ(s.reply(), "225 ABOR command successful.");
        EXPECT_EQ(s.cmd("NOOP").substr(0, 4), "200 ");
    }
}

TEST(Transfer, AbortWithoutTransferOnlyReplies) {
    TestServer ts;
    RawFtpClient c;
    ASSERT_TRUE(c.connect(ts.port()));
    c.readReply();
    EXPECT_EQ(c.cmd("ABOR"), "225 ABOR command successful."); // no login needed
    ASSERT_TRUE(c.login());
    EXPECT_EQ(c.cmd("ABOR"), "225 ABOR command successful.");
}

TEST(Transfer, MissingFileIsRefusedBeforeThe150) {
    TestServer ts;
    Root root(ts);
    for (Mode mode : BothModes) {
        SCOPED_TRACE(ModeName(mode));
        Session s(ts);
        ASSERT_TRUE(s.open(mode));
        EXPECT_EQ(s.cmd("RETR none.txt"),
                  "501 Cannot RETR. File not found: \"" + ts.rootLocal() + "\\none.txt\"");
        // The session goes on with a new data connection.
        root.write("some.txt", "x");
        std::string final;
        EXPECT_EQ(s.download(mode, "some.txt", &final), "x");
        EXPECT_EQ(final, "226 File sent ok");
    }
}

TEST(Transfer, ControlConnectionDroppedDuringTransfer) {
    TestServer ts;
    Root root(ts);
    const std::string old = Pattern(16 * 1024 * 1024);
    root.write("big.bin", old);
    for (bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        auto s = std::make_unique<Session>(ts);
        ASSERT_TRUE(s->open(Mode::Passive));
        ASSERT_EQ(s->cmd(upload ? "STOR big.bin" : "RETR big.bin").substr(0, 4), "150 ");
        RawSocket data = s->connectData();
        if (upload) {
            ASSERT_TRUE(data.writeAll(Pattern(100000)));
        }
        ASSERT_TRUE(pumpUntil([&] { return s->server() && s->server()->DataSessionOpen; }));
        if (upload) {
            ASSERT_TRUE(pumpUntil([&] { return s->server()->StreamOpened; }));
        }
        s->client.socket().resetClose();
        // An upload whose data had not ended when its session did fails with it: a client
        // that is gone may still close its data connection cleanly, half-way.
        ASSERT_TRUE(pumpUntil([&] { return ts.server->ClientCount() == 0; }));
        EXPECT_TRUE(data.waitClosed());
        s.reset();
        EXPECT_TRUE(root.read("big.bin") == old);

        // The server goes on, and the file is free for the next writer.
        Session next(ts);
        const std::string bytes = Pattern(5000, 3);
        EXPECT_EQ(next.upload(Mode::Passive, "STOR big.bin", bytes), "226 File received ok");
        EXPECT_TRUE(root.read("big.bin") == bytes);
        root.write("big.bin", old);
    }
}

TEST(Transfer, DigestOnTheFly) {
    TestServer ts;
    ts.server->Options.insert(ftp::ftpsCalcMD5OnTheFly);
    std::vector<std::pair<std::string, std::string>> sums;
    ts.server->OnMd5Calculated = [&](ftp::TFtpServer&, ftp::TFtpCtrlSocket&,
                                     const ftp::TFtpString& path, const ftp::TFtpString& sum) {
        sums.emplace_back(path, sum);
    };
    Root root(ts);
    Session s(ts);
    const std::string bytes = Pattern(100000, 5);
    EXPECT_EQ(s.upload(Mode::Passive, "STOR d.bin", bytes), "226 File received ok");
    const std::string expected =
        QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5)
            .toHex()
            .toUpper()
            .toStdString();
    ASSERT_EQ(sums.size(), 1u);
    EXPECT_EQ(sums[0], std::make_pair(root.local("d.bin"), expected));

    // An append covers only part of the file: an empty sum at the open and none at the close.
    EXPECT_EQ(s.upload(Mode::Passive, "APPE d.bin", "more"), "226 File received ok");
    ASSERT_EQ(sums.size(), 2u);
    EXPECT_EQ(sums[1], std::make_pair(root.local("d.bin"), std::string()));
}

TEST(Transfer, FileSharingBetweenSessions) {
    TestServer ts;
    Root root(ts);
    const std::string big = Pattern(16 * 1024 * 1024, 9);
    root.write("shared.bin", big);

    // Downloads share a file.
    Session reader(ts);
    ASSERT_TRUE(reader.open(Mode::Passive));
    ASSERT_EQ(reader.cmd("RETR shared.bin").substr(0, 4), "150 ");
    RawSocket readerData = reader.connectData();
    ASSERT_TRUE(pumpUntil([&] { return reader.server()->StreamOpened; }));
    Session other(ts);
    std::string final;
    EXPECT_TRUE(other.download(Mode::Passive, "shared.bin", &final) == big);
    EXPECT_EQ(final, "226 File sent ok");

    // An upload in progress holds its file against every other upload, which is refused at
    // once; the first goes on (readers are welcome: see upload_safety_tests).
    for (const char* first : {"STOR shared.bin", "APPE shared.bin"}) {
        SCOPED_TRACE(first);
        Session writer(ts);
        ASSERT_TRUE(writer.open(Mode::Passive));
        ASSERT_EQ(writer.cmd(first).substr(0, 4), "150 ");
        RawSocket writerData = writer.connectData();
        ASSERT_TRUE(writerData.writeAll("new "));
        ASSERT_TRUE(pumpUntil([&] { return writer.server()->StreamOpened; }));
        for (const char* second : {"STOR shared.bin", "APPE shared.bin", "REST 1"}) {
            SCOPED_TRACE(second);
            if (std::string(second) == "REST 1") {
                EXPECT_EQ(other.cmd(second).substr(0, 4), "350 ");
                second = "STOR shared.bin";
            }
            final = other.upload(Mode::Passive, second, "overwrite");
            if (std::string(first) == "APPE shared.bin" &&
                std::string(second) == "APPE shared.bin") {
                EXPECT_EQ(final, "226 File received ok"); // appends land side by side
                continue;
            }
            EXPECT_EQ(final.rfind("426 Connection closed; The process cannot access the file", 0),
                      0u)
                << final;
        }
        if (std::string(first) == "STOR shared.bin") {
            // Where the system cannot replace a file that is open, the upload's commit waits
            // for the download, so that one is read to its end first.
            EXPECT_TRUE(readerData.readToEnd() == big);
            readerData.close();
            EXPECT_EQ(reader.reply(), "226 File sent ok");
        }
        ASSERT_TRUE(writerData.writeAll("content"));
        writerData.close();
        EXPECT_EQ(writer.reply(), "226 File received ok");
        EXPECT_EQ(root.read("shared.bin"), std::string(first) == "STOR shared.bin"
                                               ? "new content"
                                               : "new contentnew overwritecontent");
    }
}

TEST(Transfer, EventsAndFailingHandlers) {
    TestServer ts;
    Root root(ts);
    root.write("f.bin", Pattern(5000));
    std::vector<std::string> events;
    auto& srv = *ts.server;
    auto note = [&events](const char* name) {
        return [&events, name](ftp::TFtpServer&, ftp::TFtpCtrlSocket&, net::Socket&, int e) {
            events.push_back(std::string(name) + (e ? " error" : ""));
        };
    };
    srv.OnStorSessionConnected = note("stor connected");
    srv.OnStorSessionClosed = note("stor closed");
    srv.OnRetrSessionConnected = note("retr connected");
    srv.OnRetrSessionClosed = note("retr closed");
    srv.OnStorDataAvailable = [&events](ftp::TFtpServer&, ftp::TFtpCtrlSocket&, net::Socket&,
                                        const char*, int, int) {
        events.push_back("data");
    };
    Session s(ts);
    EXPECT_EQ(s.upload(Mode::Passive, "STOR up.bin", "abc"), "226 File received ok");
    EXPECT_EQ(events, (std::vector<std::string>{"stor connected", "data", "stor closed"}));
    events.clear();
    std::string final;
    s.download(Mode::Passive, "f.bin", &final);
    EXPECT_EQ(final, "226 File sent ok");
    EXPECT_EQ(events, (std::vector<std::string>{"retr connected", "retr closed"}));

    srv.OnStorDataAvailable = [](ftp::TFtpServer&, ftp::TFtpCtrlSocket&, net::Socket&, const char*,
                                 int, int) {
        throw ftp::FtpServerException("full");
    };
    EXPECT_EQ(s.upload(Mode::Passive, "STOR up.bin", "abc"), "426 Connection closed; full.");

    // A failed send step ends the transfer with one failure reply.
    srv.OnRetrDataSent = [](ftp::TFtpServer&, ftp::TFtpCtrlSocket&, net::Socket&, int) {
        throw ftp::FtpServerException("boom");
    };
    s.download(Mode::Passive, "f.bin", &final);
    EXPECT_EQ(final, "426 Connection closed; boom.");
    EXPECT_EQ(s.cmd("NOOP").substr(0, 4), "200 ");
}

#ifndef _WIN32
// A file that changes while it is sent is sent as a reader would see it: cut short, the
// download ends at the new end with no byte invented; grown, it goes on to the new end.
TEST(Transfer, AFileChangedWhileSentIsSentAsItIsThen) {
    TestServer ts;
    Root root(ts);
    constexpr std::size_t Block = 256 * 1024;
    struct Row {
        const char* name;
        std::size_t newSize; // the file's size after the first block went
    };
    for (const Row& row : {Row{"cut inside the second block", Block + 1000},
                           Row{"cut at the first block", Block}, Row{"grown", 5 * Block + 17}}) {
        SCOPED_TRACE(row.name);
        const std::string before = Pattern(4 * Block, 3);
        const std::string after = Pattern(row.newSize, 3);
        root.write("f.bin", before);
        bool changed = false;
        ts.server->OnRetrDataSent = [&](ftp::TFtpServer&, ftp::TFtpCtrlSocket&, net::Socket&, int) {
            if (!changed)
                root.write("f.bin", after); // the same bytes as far as both go
            changed = true;
        };
        Session s(ts);
        std::string final;
        const std::string got = s.download(Mode::Passive, "f.bin", &final);
        EXPECT_EQ(final, "226 File sent ok");
        EXPECT_EQ(got.size(), after.size());
        EXPECT_TRUE(got == after);
        ASSERT_EQ(ts.server->ClientCount(), 1);
        EXPECT_EQ(ts.server->ClientAt(0)->BytesTransferred, static_cast<int64_t>(after.size()))
            << "the count a host sees";
    }
}
#endif

namespace {

// The work a transfer costs is counted in blocks (each a file read and a send, or a receive
// and a file write, and a turn of the event loop) and in the server's posted messages: a guard
// against a data path that falls back to small steps or to extra turns, counted rather than
// timed. Where the system sends from the file, a download copies nothing through the process,
// so it never needs the session's block buffer.
TEST(Transfer, BlocksPerTransferStayFew) {
    TestServer ts;
    Root root(ts);
    int sent = 0, received = 0, messages = 0;
    ts.server->OnRetrDataSent = [&](ftp::TFtpServer&, ftp::TFtpCtrlSocket&, net::Socket&, int) {
        ++sent;
    };
    ts.server->OnStorDataAvailable = [&](ftp::TFtpServer&, ftp::TFtpCtrlSocket&, net::Socket&,
                                         const char*, int, int) {
        ++received;
    };
    EventCounter counter(messages);
    ts.server->installEventFilter(&counter);
    struct Row {
        std::size_t size;
        int maxSent, maxReceived;
    };
    // 256 KiB blocks: a 1 MiB download is 4 sends; an upload takes what each readiness holds.
    // A download posts two messages (start, end of data), whatever its size.
    constexpr int MaxMessagesPerDownload = 2;
    for (const Row& row : {Row{64 * 1024, 1, 16}, Row{1024 * 1024, 4, 64}}) {
        SCOPED_TRACE(row.size);
        root.write("f.bin", Pattern(row.size));
        Session s(ts);
        ASSERT_EQ(ts.server->ClientCount(), 1);
        ftp::TFtpCtrlSocket& session = *ts.server->ClientAt(0);
        std::string final;
        sent = 0;
        messages = 0;
        EXPECT_TRUE(s.download(Mode::Passive, "f.bin", &final) == Pattern(row.size));
        EXPECT_EQ(final, "226 File sent ok");
        EXPECT_LE(sent, row.maxSent);
        EXPECT_LE(messages, MaxMessagesPerDownload);
        if (net::Socket::sendsFiles()) {
            EXPECT_EQ(session.BlockBufferSize, 0u) << "the download was copied through a buffer";
        }
        received = 0;
        EXPECT_EQ(s.upload(Mode::Passive, "STOR g.bin", Pattern(row.size)), "226 File received ok");
        EXPECT_LE(received, row.maxReceived);
    }
}

} // namespace
