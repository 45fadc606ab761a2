// What a client can leave a transfer in, and what the server must make of it: stale listings,
// idle and early passive connections, transfers cut from either side, commands and pipelines
// during a transfer. Every case checks the reply sequence and the bytes on disk.

#include "tests/ftp/TransferSession.h"
#include "tests/support/Wine.h"

#include <QDir>

#include <string>
#include <vector>

namespace {

using namespace transfertest;

constexpr Mode BothModes[] = {Mode::Passive, Mode::Active};
const std::string Noop = "200 Ok. Parameter was ''.";

// The next reply is the NOOP's own: nothing unsolicited came before it.
void ExpectInStep(Session& s) {
    EXPECT_EQ(s.cmd("NOOP"), Noop);
}

// PASV while a transfer still owes its final reply: that reply comes first, then the 227.
std::string PasvAfterOwedReply(Session& s) {
    EXPECT_TRUE(s.client.sendRaw("PASV\r\n"));
    const std::string owed = s.reply();
    EXPECT_EQ(s.reply().substr(0, 4), "227 ");
    return owed;
}

// A listing that was prepared but never fetched, failed, or aborted leaves nothing that a
// following download or upload could pick up.
TEST(TransferState, StaleListingNeverLeaksIntoTheNextTransfer) {
    enum class Stale { Unfetched, Failed, Aborted };
    for (Stale stale : {Stale::Unfetched, Stale::Failed, Stale::Aborted}) {
        for (bool upload : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(stale)) + (upload ? " STOR" : " RETR"));
            TestServer ts;
            Root root(ts);
            root.write("a.txt", "file a");
            Session s(ts);
            ASSERT_GT(s.client.pasv(), 0);
            if (stale == Stale::Failed) {
                EXPECT_EQ(s.cmd("LIST D:x"), "451 Failed: No current dir for 'D:'.");
            } else {
                EXPECT_EQ(s.cmd("LIST"), "150 Opening data connection for directory list.");
                if (stale == Stale::Aborted) {
                    EXPECT_EQ(s.cmd("ABOR"), "225 ABOR command successful.");
                }
            }
            if (stale != Stale::Failed) {
                // The listing still owes its final reply: a failure, before the 227.
                const std::string owed = PasvAfterOwedReply(s);
                EXPECT_EQ(owed.rfind("501 Cannot RETR. ", 0), 0u) << owed;
            }
            if (upload) {
                EXPECT_EQ(s.upload(Mode::Passive, "STOR new.txt", "new bytes"),
                          "226 File received ok");
                EXPECT_EQ(root.read("new.txt"), "new bytes");
            } else {
                std::string final;
                EXPECT_EQ(s.download(Mode::Passive, "a.txt", &final), "file a");
                EXPECT_EQ(final, "226 File sent ok");
            }
            ExpectInStep(s);
        }
    }
}

TEST(TransferState, PasvEndsAWaitingListingWithOneFailureReply) {
    TestServer ts;
    Session s(ts);
    ASSERT_GT(s.client.pasv(), 0);
    EXPECT_EQ(s.cmd("LIST"), "150 Opening data connection for directory list.");
    EXPECT_EQ(PasvAfterOwedReply(s),
              "501 Cannot RETR. Data connection closed by a new PASV command");
    ExpectInStep(s);
}

// A passive connection that no transfer waits for is never wired to an earlier command.
TEST(TransferState, IdlePassiveConnectionTouchesNothing) {
    for (const char* before : {"", "RETR", "STOR"}) {
        for (bool closedByPasv : {false, true}) {
            SCOPED_TRACE(std::string(before) + (closedByPasv ? " closed by PASV" : " client"));
            TestServer ts;
            Root root(ts);
            root.write("keep.dat", "keep me");
            Session s(ts);
            std::string final;
            if (std::string(before) == "RETR") {
                s.download(Mode::Passive, "keep.dat", &final);
                ASSERT_EQ(final, "226 File sent ok");
            } else if (std::string(before) == "STOR") {
                ASSERT_EQ(s.upload(Mode::Passive, "STOR keep.dat", "keep me"),
                          "226 File received ok");
            }
            const int port = s.client.pasv();
            ASSERT_GT(port, 0);
            RawSocket idle;
            ASSERT_TRUE(idle.connectTo("127.0.0.1", port));
            ASSERT_TRUE(pumpUntil([&] { return s.server()->PassiveAccepted; }));
            if (closedByPasv) {
                ASSERT_GT(s.client.pasv(), 0);
            } else {
                idle.close();
                ASSERT_TRUE(pumpUntil([&] { return !s.server()->PassiveAccepted; }));
            }
            ExpectInStep(s);
            EXPECT_EQ(root.read("keep.dat"), "keep me");
        }
    }
}

// Bytes a client sends on its passive connection before the STOR are kept for that STOR,
// never written into the file of an earlier one.
TEST(TransferState, UploadBytesBeforeTheirStor) {
    TestServer ts;
    Root root(ts);
    Session s(ts);
    ASSERT_EQ(s.upload(Mode::Passive, "STOR first.txt", "first"), "226 File received ok");
    const int port = s.client.pasv();
    RawSocket data;
    ASSERT_TRUE(data.connectTo("127.0.0.1", port));
    const std::string bytes = Pattern(300000);
    ASSERT_TRUE(data.writeAll(bytes));
    data.close();
    pumpPending();
    EXPECT_EQ(s.cmd("STOR second.txt"), "150 Opening data connection for second.txt.");
    EXPECT_EQ(s.reply(), "226 File received ok");
    EXPECT_EQ(root.read("first.txt"), "first");
    EXPECT_TRUE(root.read("second.txt") == bytes);
}

// A transfer cut from the server's side (a new PASV) is never reported as a success and
// never empties the file it was to write.
TEST(TransferState, PasvDuringATransferFailsItAndKeepsFiles) {
    enum class Kind { Retr, Stor, PendingActiveStor };
    for (Kind kind : {Kind::Retr, Kind::Stor, Kind::PendingActiveStor}) {
        SCOPED_TRACE(static_cast<int>(kind));
        TestServer ts;
        Root root(ts);
        root.write("big.bin", Pattern(16 << 20));
        root.write("old.bin", "old content");
        Session s(ts);
        RawSocket data;
        RawSocket silent; // a PORT address whose connection nobody takes or feeds
        if (kind == Kind::PendingActiveStor) {
            const int port = silent.listenOn("127.0.0.1");
            ASSERT_EQ(s.cmd("PORT " + PortArg("127.0.0.1", port)), "200 Port command successful.");
            ASSERT_EQ(s.cmd("STOR old.bin").substr(0, 4), "150 ");
            ASSERT_TRUE(pumpUntil([&] { return s.server()->DataSessionOpen; }));
        } else {
            ASSERT_TRUE(s.open(Mode::Passive));
            ASSERT_EQ(s.cmd(kind == Kind::Retr ? "RETR big.bin" : "STOR old.bin").substr(0, 4),
                      "150 ");
            data = s.connectData();
            if (kind == Kind::Stor) {
                ASSERT_TRUE(data.writeAll(Pattern(1000)));
            }
            ASSERT_TRUE(pumpUntil([&] { return s.server()->DataSessionOpen; }));
        }
        std::string reply;
        s.client.sendRaw("PASV\r\n");
        reply = s.reply();
        EXPECT_EQ(reply.rfind("426 Connection closed; ", 0), 0u) << reply;
        EXPECT_EQ(s.reply().substr(0, 4), "227 ");
        if (kind == Kind::PendingActiveStor) {
            EXPECT_EQ(root.read("old.bin"), "old content");
        }
        ExpectInStep(s);
    }
}

// Whatever a client does with its end of a download, the transfer ends with exactly one
// final reply, and 226 only when every byte went out.
TEST(TransferState, DownloadEndsWithOneTruthfulReply) {
    TestServer ts;
    Root root(ts);
    root.write("big.bin", Pattern(8 << 20));
    root.write("small.txt", "small");
    for (Mode mode : BothModes) {
        SCOPED_TRACE(ModeName(mode));
        Session s(ts);
        // Stray bytes from the client do not hide its close.
        ASSERT_TRUE(s.open(mode));
        ASSERT_EQ(s.cmd("RETR small.txt").substr(0, 4), "150 ");
        RawSocket data = s.connectData();
        ASSERT_TRUE(data.writeAll("stray bytes"));
        EXPECT_EQ(data.readToEnd(), "small");
        data.close();
        EXPECT_EQ(s.reply(), "226 File sent ok");

        // A client that closes after a few KB gets a failure, not 226.
        ASSERT_TRUE(s.open(mode));
        ASSERT_EQ(s.cmd("RETR big.bin").substr(0, 4), "150 ");
        data = s.connectData();
        EXPECT_FALSE(data.readSome().empty());
        data.close();
        const std::string final = s.reply();
        EXPECT_EQ(final.rfind("426 Connection closed; ", 0), 0u) << final;
        ExpectInStep(s);
    }
}

TEST(TransferState, PassiveConnectionClosedBeforeRetr) {
    TestServer ts;
    Root root(ts);
    root.write("a.txt", "aaa");
    Session s(ts);
    const int port = s.client.pasv();
    RawSocket data;
    ASSERT_TRUE(data.connectTo("127.0.0.1", port));
    ASSERT_TRUE(pumpUntil([&] { return s.server()->PassiveAccepted; }));
    data.close();
    ASSERT_TRUE(pumpUntil([&] { return !s.server()->PassiveAccepted; }));
    // The passive mode went with its connection: the RETR has nothing to send on and says so.
    EXPECT_EQ(s.cmd("RETR a.txt"), "150 Opening data connection for a.txt.");
    EXPECT_EQ(s.reply(), "501 Cannot RETR. Connect: No Port Specified");
    ExpectInStep(s);
    std::string final;
    EXPECT_EQ(s.download(Mode::Passive, "a.txt", &final), "aaa");
    EXPECT_EQ(final, "226 File sent ok");
}

// The final reply belongs to the upload: no command sent meanwhile can swallow it.
TEST(TransferState, CommandsDuringAnUploadKeepItsReply) {
    TestServer ts;
    Root root(ts);
    root.write("a.txt", "aaa");
    const std::vector<std::string> commands = {
        "NOOP",       "REST 5",         "TYPE I",    "PWD",
        "SIZE a.txt", "MLST a.txt",     "MD5 a.txt", "PORT 127,0,0,1,200,1",
        "LIST",       "STOR other.txt",
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        Session s(ts);
        ASSERT_TRUE(s.open(Mode::Passive));
        ASSERT_EQ(s.cmd("STOR up.bin").substr(0, 4), "150 ");
        RawSocket data = s.connectData();
        const std::string bytes = Pattern(200000, 7);
        ASSERT_TRUE(data.writeAll(bytes.substr(0, 100000)));
        const std::string reply = s.cmd(command);
        EXPECT_NE(reply.substr(0, 4), "150 ") << reply;
        ASSERT_TRUE(data.writeAll(bytes.substr(100000)));
        data.close();
        EXPECT_EQ(s.reply(), "226 File received ok");
        EXPECT_TRUE(root.read("up.bin") == bytes);
        ExpectInStep(s);
    }
}

// Two transfer commands in one packet: the first runs exactly, the second is refused.
TEST(TransferState, PipelinedSecondTransferIsRefused) {
    struct Row {
        std::string first, second, refusal;
    };
    const std::vector<Row> rows = {
        {"RETR a.txt", "RETR b.txt", "501 Cannot RETR. Data connection is busy"},
        {"STOR x.txt", "RETR a.txt", "501 Cannot RETR. Data connection is busy"},
        {"RETR a.txt", "LIST", "451 Failed: Data connection is busy."},
        // A listing whose client has connected is being fetched, not dropped.
        {"LIST", "RETR a.txt", "501 Cannot RETR. Data connection is busy"},
    };
    for (Mode mode : BothModes) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(ModeName(mode)) + " " + row.first + ";" + row.second);
            TestServer ts;
            Root root(ts);
            root.write("a.txt", Pattern(5000, 1));
            root.write("b.txt", Pattern(5000, 2));
            Session s(ts);
            ASSERT_TRUE(s.open(mode));
            RawSocket data;
            if (mode == Mode::Passive)
                data = s.connectData();
            ASSERT_TRUE(s.client.sendRaw(row.first + "\r\n" + row.second + "\r\n"));
            EXPECT_EQ(s.reply().substr(0, 4), "150 ");
            EXPECT_EQ(s.reply(), row.refusal);
            if (mode == Mode::Active)
                data = s.connectData();
            if (row.first.rfind("STOR", 0) == 0) {
                ASSERT_TRUE(data.writeAll("stored"));
                data.close();
                EXPECT_EQ(s.reply(), "226 File received ok");
                EXPECT_EQ(root.read("x.txt"), "stored");
            } else if (row.first == "LIST") {
                const std::string listing = data.readToEnd();
                EXPECT_NE(listing.find("a.txt\r\n"), std::string::npos) << listing;
                data.close();
                EXPECT_EQ(s.reply(), "226 File sent ok");
            } else {
                EXPECT_TRUE(data.readToEnd() == Pattern(5000, 1));
                data.close();
                EXPECT_EQ(s.reply(), "226 File sent ok");
            }
            ExpectInStep(s);
        }
    }
}

// An upload whose client closed its data connection cleanly is written whole, even when the
// client quits (or drops both connections) right away.
TEST(TransferState, UploadIsCompleteDespiteAnImmediateQuit) {
    for (std::size_t size : {std::size_t(1) << 20, std::size_t(8) << 20}) {
        for (bool dropBoth : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (dropBoth ? " both dropped" : " QUIT"));
            TestServer ts;
            Root root(ts);
            const std::string bytes = Pattern(size, 5);
            {
                Session s(ts);
                ASSERT_TRUE(s.open(Mode::Passive));
                ASSERT_EQ(s.cmd("STOR q.bin").substr(0, 4), "150 ");
                RawSocket data = s.connectData();
                ASSERT_TRUE(data.writeAll(bytes, 30000)); // turns the server's loop meanwhile
                data.close();
                if (dropBoth) {
                    s.client.socket().close();
                } else {
                    ASSERT_TRUE(s.client.sendRaw("QUIT\r\n"));
                    EXPECT_EQ(s.reply(), "226 File received ok");
                    EXPECT_EQ(s.reply(), "221 Goodbye.");
                }
                ASSERT_TRUE(pumpUntil([&] { return ts.server->ClientCount() == 0; }, 30000));
            }
            EXPECT_TRUE(root.read("q.bin") == bytes) << root.read("q.bin").size();
        }
    }
}

TEST(TransferState, ConcurrentAppendsBothLand) {
    TestServer ts;
    Root root(ts);
    root.write("log.txt", std::string(100, 'o'));
    Session a(ts), b(ts);
    ASSERT_TRUE(a.open(Mode::Passive));
    ASSERT_TRUE(b.open(Mode::Passive));
    EXPECT_EQ(a.cmd("APPE log.txt"),
              "150 APPE supported.  Ready to append file \"log.txt\" at offset 100.");
    EXPECT_EQ(b.cmd("APPE log.txt"),
              "150 APPE supported.  Ready to append file \"log.txt\" at offset 100.");
    RawSocket da = a.connectData(), db = b.connectData();
    // The two uploads run at the same time; each block lands at the end of the file.
    std::size_t size = 100;
    for (int round = 0; round < 2; ++round) {
        for (RawSocket* d : {&da, &db}) {
            ASSERT_TRUE(d->writeAll(std::string(25, d == &da ? 'a' : 'b')));
            size += 25;
            ASSERT_TRUE(pumpUntil([&] { return root.read("log.txt").size() == size; }));
        }
    }
    da.close();
    db.close();
    EXPECT_EQ(a.reply(), "226 File received ok");
    EXPECT_EQ(b.reply(), "226 File received ok");
    EXPECT_EQ(root.read("log.txt"), std::string(100, 'o') + std::string(25, 'a') +
                                        std::string(25, 'b') + std::string(25, 'a') +
                                        std::string(25, 'b'));
}

// A failed upload leaves no file that was not there before.
TEST(TransferState, FailedUploadLeavesNoNewFile) {
    TestServer ts;
    Root root(ts);
    Session s(ts);
    ASSERT_EQ(s.cmd("REST 100").substr(0, 4), "350 ");
    EXPECT_EQ(s.upload(Mode::Passive, "STOR new.bin", "abc"),
              "426 Connection closed; Unable to set resume position in local file.");
    EXPECT_FALSE(root.exists("new.bin"));

    // A STOU whose upload is cut takes its reserved twin with it.
    if (runningUnderWine()) {
        GTEST_SKIP() << "Wine reports a reset data connection as a clean close";
    }
    ASSERT_TRUE(s.open(Mode::Passive));
    const std::string first = s.cmd("STOU");
    ASSERT_EQ(first.substr(0, 4), "150 ");
    RawSocket data = s.connectData();
    ASSERT_TRUE(data.writeAll("partial"));
    ASSERT_TRUE(pumpUntil([&] { return s.server()->StreamOpened; }));
    data.resetClose();
    EXPECT_EQ(s.reply().rfind("426 Connection closed; ", 0), 0u);
    QDir dir(QString::fromStdString(ts.rootNative()));
    EXPECT_TRUE(dir.entryList(QDir::Files).isEmpty()) << dir.entryList().join(",").toStdString();
}

} // namespace
