// What an upload promises about the file it writes: a success reply only once the bytes are on
// stable storage; a whole file replaced only when it is complete, readers of the old one
// getting it whole meanwhile; appends and resumed uploads holding their file for the whole
// transfer; the upload's temporary names never reaching a client; and a commit that outlives
// the session or the server it belongs to.

#include "tests/ftp/TransferSession.h"

#include "platform/StableStorage.h"

#include <QDir>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace transfertest;

const std::string Leftover = ".tessaro-upload-0123456789abcdef.tmp";

bool IsUploadTemp(const std::string& name) {
    return name.rfind(".tessaro-upload-", 0) == 0;
}

// The names on disk in a folder, the server's temporary files included.
std::vector<std::string> NamesOnDisk(const std::string& nativeFolder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(nativeFolder))
        names.push_back(entry.path().filename().string());
    return names;
}

bool AnyUploadTemp(const std::string& nativeFolder) {
    for (const std::string& name : NamesOnDisk(nativeFolder))
        if (IsUploadTemp(name))
            return true;
    return false;
}

// A server that notes the number of flushes made so far each time an upload's final success
// reply goes out.
class FlushWatchingServer : public ftp::TFtpServer {
public:
    void SendAnswer(ftp::TFtpCtrlSocket& client, ftp::TFtpString answer) override {
        const bool success = answer == "226 File received ok" ||
                             (answer.starts_with("250 '") && answer.ends_with("': file created."));
        if (success)
            flushesAtReply.push_back(platform::flushCount());
        TFtpServer::SendAnswer(client, std::move(answer));
    }
    std::vector<uint64_t> flushesAtReply;
};

// Holds every flush at its start until released, so that a test can act while a commit runs.
class FlushGate {
public:
    FlushGate() {
        platform::setFlushObserver([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            entered_ = true;
            released_.wait(lock, [this] { return open_; });
        });
    }
    ~FlushGate() {
        release();
        platform::setFlushObserver(nullptr);
    }
    bool entered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return entered_;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool entered_ = false;
    bool open_ = false;
};

// The success reply of every upload kind leaves only after the file (and, where a name was
// made, the folder) reached stable storage: without those flushes the counts stay short.
TEST(UploadSafety, SuccessRepliesWaitForTheFlush) {
    auto watching = std::make_unique<FlushWatchingServer>();
    FlushWatchingServer& server = *watching;
    TestServer ts(std::move(watching));
    Root root(ts);
    struct Row {
        const char* name;
        std::string before; // "" for no file
        std::vector<std::string> commands;
        std::string data;
        std::string after;
        uint64_t flushes; // the file's, and the folder's where its entry is new or renamed
    };
    const std::string base(5000, 'b');
    const std::string data = Pattern(70000, 4);
    const Row rows[] = {
        {"STOR of a new name", "", {"STOR f.bin"}, data, data, 2},
        {"STOR over a file", base, {"STOR f.bin"}, data, data, 2},
        {"STOU", "", {"STOU"}, data, data, 2},
        {"APPE to a file", base, {"APPE f.bin"}, data, base + data, 1},
        {"APPE to a new name", "", {"APPE f.bin"}, data, data, 2},
        {"REST and STOR",
         base,
         {"REST 1000", "STOR f.bin"},
         "xyz",
         base.substr(0, 1000) + "xyz" + base.substr(1003),
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(QString::fromStdString(ts.rootNative())).removeRecursively();
        QDir().mkpath(QString::fromStdString(ts.rootNative()));
        if (!row.before.empty())
            root.write("f.bin", row.before);
        Session s(ts);
        for (std::size_t i = 0; i + 1 < row.commands.size(); ++i)
            EXPECT_EQ(s.cmd(row.commands[i]).substr(0, 4), "350 ");
        server.flushesAtReply.clear();
        const uint64_t before = platform::flushCount();
        std::string first;
        const std::string final = s.upload(Mode::Passive, row.commands.back(), row.data, &first);
        EXPECT_TRUE(final == "226 File received ok" || final.rfind("250 '", 0) == 0) << final;
        ASSERT_EQ(server.flushesAtReply.size(), 1u);
        EXPECT_GE(server.flushesAtReply[0] - before, row.flushes);
        std::string name = "f.bin";
        if (row.commands.back() == "STOU") {
            // "150 Opening data connection for C:\...\FTP1A2B."
            name = first.substr(first.find_last_of("\\/") + 1);
            name.pop_back();
        }
        EXPECT_TRUE(root.read(name) == row.after);
        EXPECT_FALSE(AnyUploadTemp(ts.rootNative()));
    }
}

// A whole-file upload writes aside: downloads of the old file, begun before it or while it
// runs, get the old file whole; the first one after its 226 gets the new one.
TEST(UploadSafety, ReadersKeepTheOldFileWholeDuringAReplacingStor) {
    TestServer ts;
    Root root(ts);
    const std::string old = Pattern(3 << 20, 1);
    const std::string fresh = Pattern(2 << 20, 2);
    root.write("show.esf", old);

    Session before(ts);
    ASSERT_TRUE(before.open(Mode::Passive));
    ASSERT_EQ(before.cmd("RETR show.esf").substr(0, 4), "150 ");
    RawSocket beforeData = before.connectData();
    ASSERT_TRUE(pumpUntil([&] { return before.server()->StreamOpened; }));

    Session writer(ts);
    ASSERT_TRUE(writer.open(Mode::Passive));
    ASSERT_EQ(writer.cmd("STOR show.esf").substr(0, 4), "150 ");
    RawSocket writerData = writer.connectData();
    ASSERT_TRUE(writerData.writeAll(fresh.substr(0, 100 * 1024)));
    ASSERT_TRUE(pumpUntil([&] { return writer.server()->StreamOpened; }));

    Session during(ts);
    std::string final;
    EXPECT_TRUE(during.download(Mode::Passive, "show.esf", &final) == old);
    EXPECT_EQ(final, "226 File sent ok");
    EXPECT_TRUE(root.read("show.esf") == old);

    ASSERT_TRUE(writerData.writeAll(fresh.substr(100 * 1024)));
    writerData.close();
    // Where the system cannot replace a file that is open, the commit waits for the download
    // begun before it; so that download is read to its end first.
    EXPECT_TRUE(beforeData.readToEnd() == old);
    beforeData.close();
    EXPECT_EQ(before.reply(), "226 File sent ok");
    EXPECT_EQ(writer.reply(), "226 File received ok");

    Session after(ts);
    EXPECT_TRUE(after.download(Mode::Passive, "show.esf", &final) == fresh);
    EXPECT_EQ(final, "226 File sent ok");
    EXPECT_FALSE(AnyUploadTemp(ts.rootNative()));
}

// A transfer holds its file while it runs: the file, and the folder it lies in, can be neither
// deleted nor renamed nor removed, while a download of it runs side by side and gets the file
// as it is (the old one under a whole-file upload). An append or a resumed upload writes in
// place, with its file opened once for the whole transfer.
TEST(UploadSafety, ATransferHoldsItsFile) {
    enum class Kind { Appe, Resume, Stor, Retr };
    struct Row {
        const char* name;
        Kind kind;
    };
    for (const Row& row : {Row{"APPE", Kind::Appe}, Row{"REST and STOR", Kind::Resume},
                           Row{"STOR", Kind::Stor}, Row{"RETR", Kind::Retr}}) {
        SCOPED_TRACE(row.name);
        TestServer ts;
        Root root(ts);
        QDir(QString::fromStdString(ts.rootNative())).mkdir(QStringLiteral("sub"));
        const std::string base = Pattern(200000, 5);
        const std::string part1 = Pattern(64 * 1024, 6), part2 = Pattern(50000, 7);
        root.write("sub/f.bin", base);
        // The file once the holder has written `bytes`.
        auto placed = [&](const std::string& bytes, bool committed) {
            switch (row.kind) {
            case Kind::Appe:
                return base + bytes;
            case Kind::Resume: {
                std::string file = base;
                file.replace(1000, bytes.size(), bytes);
                return file;
            }
            case Kind::Stor:
                return committed ? bytes : base;
            case Kind::Retr:
                break;
            }
            return base;
        };

        Session holder(ts);
        const bool upload = row.kind != Kind::Retr;
        if (row.kind == Kind::Resume) {
            EXPECT_EQ(holder.cmd("REST 1000").substr(0, 4), "350 ");
        }
        ASSERT_TRUE(holder.open(Mode::Passive));
        const char* command = row.kind == Kind::Appe   ? "APPE sub/f.bin"
                              : row.kind == Kind::Retr ? "RETR sub/f.bin"
                                                       : "STOR sub/f.bin";
        ASSERT_EQ(holder.cmd(command).substr(0, 4), "150 ");
        RawSocket holderData = holder.connectData();
        if (upload) {
            ASSERT_TRUE(holderData.writeAll(part1));
            ASSERT_TRUE(pumpUntil([&] {
                return holder.server()->BytesTransferred == static_cast<int64_t>(part1.size());
            }));
        } else {
            ASSERT_TRUE(pumpUntil([&] { return holder.server()->StreamOpened; }));
        }

        Session other(ts);
        const std::string file = ts.rootLocal() + "\\sub\\f.bin";
        const std::string folder = ts.rootLocal() + "\\sub";
        EXPECT_EQ(other.cmd("DELE sub/f.bin"), "450 File '" + file + "' can't be deleted.");
        EXPECT_EQ(other.cmd("RNFR sub/f.bin"), "350 File exists, ready for destination name.");
        EXPECT_EQ(other.cmd("RNTO sub/g.bin"), "450 File '" + file + "' can't be renamed.");
        EXPECT_EQ(other.cmd("RNFR sub"), "350 File exists, ready for destination name.");
        EXPECT_EQ(other.cmd("RNTO sub2"), "450 File '" + folder + "' can't be renamed.");
        EXPECT_EQ(other.cmd("RMD sub"), "550 '" + folder + "': can't remove directory.");
        std::string final;
        EXPECT_TRUE(other.download(Mode::Passive, "sub/f.bin", &final) == placed(part1, false));
        EXPECT_EQ(final, "226 File sent ok");

        if (upload) {
            ASSERT_TRUE(holderData.writeAll(part2));
            holderData.close();
            EXPECT_EQ(holder.reply(), "226 File received ok");
        } else {
            EXPECT_TRUE(holderData.readToEnd() == base);
            holderData.close();
            EXPECT_EQ(holder.reply(), "226 File sent ok");
        }
        EXPECT_TRUE(root.read("sub/f.bin") == placed(part1 + part2, true));
        EXPECT_EQ(other.cmd("DELE sub/f.bin"), "250 File '" + file + "' deleted.");
        EXPECT_FALSE(AnyUploadTemp(ts.rootNative() + "/sub"));
    }
}

// The temporary files of replacing uploads, live or left by a killed server, are no entry a
// client can list, find, open, make, rename or remove; a leftover does not keep its folder
// from being removed, and goes at the first replacing upload into its folder.
TEST(UploadSafety, TemporaryNamesNeverReachAClient) {
    TestServer ts;
    Root root(ts);
    QDir(QString::fromStdString(ts.rootNative())).mkdir(QStringLiteral("sub"));
    root.write(Leftover, "left by a killed server");
    root.write("sub/" + Leftover, "left too");
    root.write("a.txt", "a");
    Session s(ts);
    const std::string path = ts.rootLocal() + "\\" + Leftover;
    struct Row {
        std::string command;
        std::string reply;
    };
    const Row rows[] = {
        {"SIZE " + Leftover, "550 Command failed: File not found."},
        {"MDTM " + Leftover, "550 '" + path + "': no such file or directory."},
        {"MLST " + Leftover, "550 '" + Leftover + "': no such file or directory."},
        {"DELE " + Leftover, "550 '" + path + "': no such file or directory."},
        {"RNFR " + Leftover, "550 '" + path + "': no such file or directory."},
        {"MD5 " + Leftover, "550 '" + Leftover + "': no such file."},
        {"RETR " + Leftover, "501 Cannot RETR. File not found: \"" + path + "\""},
        {"MKD " + Leftover, "550 '" + path + "': can't create directory."},
    };
    ASSERT_EQ(s.cmd("RNFR a.txt"), "350 File exists, ready for destination name.");
    EXPECT_EQ(s.cmd("RNTO " + Leftover).rfind("450 ", 0), 0u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        if (row.command.rfind("RETR", 0) == 0) {
            ASSERT_TRUE(s.open(Mode::Passive));
        }
        EXPECT_EQ(s.cmd(row.command), row.reply);
    }
    // STOR and APPE to such a name fail, and the file stays as it was.
    for (const std::string command : {"STOR ", "APPE "}) {
        const std::string final = s.upload(Mode::Passive, command + Leftover, "planted");
        EXPECT_EQ(final.rfind("426 Connection closed; ", 0), 0u) << final;
    }
    EXPECT_EQ(root.read(Leftover), "left by a killed server");

    // No listing shows them, hidden entries included; nor one of a running upload.
    ASSERT_TRUE(s.open(Mode::Passive));
    ASSERT_EQ(s.cmd("STOR new.bin").substr(0, 4), "150 ");
    RawSocket upData = s.connectData();
    ASSERT_TRUE(upData.writeAll("running"));
    ASSERT_TRUE(pumpUntil([&] { return s.server()->StreamOpened; }));
    Session lister(ts);
    for (const std::string command : {"LIST -a", "NLST -a", "MLSD", "LIST -a sub", "NLST *.tmp"}) {
        SCOPED_TRACE(command);
        ASSERT_TRUE(lister.open(Mode::Passive));
        const std::string first = lister.cmd(command);
        if (first.rfind("150 ", 0) != 0) {
            EXPECT_EQ(first.rfind("550 ", 0), 0u) << first; // "*.tmp" names nothing then
            continue;
        }
        RawSocket data = lister.connectData();
        const std::string listing = data.readToEnd();
        data.close();
        EXPECT_EQ(lister.reply(), "226 File sent ok");
        EXPECT_EQ(listing.find(".tessaro-upload-"), std::string::npos) << listing;
    }
    upData.close();
    EXPECT_EQ(s.reply(), "226 File received ok");

    // That upload was the first replacing one into the folder: the leftover went with it.
    EXPECT_FALSE(root.exists(Leftover));
    // A folder that holds nothing but a leftover is empty to a client.
    EXPECT_EQ(s.cmd("RMD sub"), "250 '" + ts.rootLocal() + "\\sub': directory removed.");
}

// A command sent right after an upload's data waits until the upload's file is on disk and
// its final reply has gone; the file's commit goes on if the session or the server ends
// meanwhile, and the session or server waits for it or lets it finish on its own.
TEST(UploadSafety, ACommitOutlivesItsSessionAndTheServer) {
    enum class End { None, ControlReset, ServerStopped, ServerDestroyed };
    for (End end : {End::None, End::ControlReset, End::ServerStopped, End::ServerDestroyed}) {
        SCOPED_TRACE(static_cast<int>(end));
        TestServer ts;
        Root root(ts);
        root.write("f.bin", "old");
        const std::string bytes = Pattern(300000, 8);
        auto s = std::make_unique<Session>(ts);
        FlushGate gate;
        ASSERT_TRUE(s->open(Mode::Passive));
        ASSERT_EQ(s->cmd("STOR f.bin").substr(0, 4), "150 ");
        RawSocket data = s->connectData();
        ASSERT_TRUE(data.writeAll(bytes));
        data.close();
        ASSERT_TRUE(pumpUntil([&] { return gate.entered(); }));
        switch (end) {
        case End::None:
            // The NOOP's reply follows the upload's, which waits for the commit.
            ASSERT_TRUE(s->client.sendRaw("NOOP\r\n"));
            pumpPending();
            EXPECT_EQ(s->reply(200), "");
            gate.release();
            EXPECT_EQ(s->reply(), "226 File received ok");
            EXPECT_EQ(s->reply(), "200 Ok. Parameter was ''.");
            break;
        case End::ControlReset:
            s->client.socket().resetClose();
            pumpPending();
            EXPECT_EQ(ts.server->ClientCount(), 1) << "the session waits for its commit";
            gate.release();
            EXPECT_TRUE(pumpUntil([&] { return ts.server->ClientCount() == 0; }));
            break;
        case End::ServerStopped:
            ts.server->Stop();
            ts.server->DisconnectAll();
            EXPECT_EQ(ts.server->ClientCount(), 0);
            gate.release();
            break;
        case End::ServerDestroyed: {
            // The destructor waits for the commit; another thread lets it go on.
            std::thread releaser([&gate] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                gate.release();
            });
            s.reset();
            ts.server.reset();
            releaser.join();
            break;
        }
        }
        if (ts.server) {
            EXPECT_TRUE(pumpUntil([&] { return ts.server->CommitCount() == 0; }));
        }
        EXPECT_TRUE(root.read("f.bin") == bytes);
        EXPECT_FALSE(AnyUploadTemp(ts.rootNative()));
    }
}

} // namespace
