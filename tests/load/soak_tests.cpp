// Many sessions at once against one server: each works in its own folder with a random mix
// of transfers and file commands, a tenth of them die mid-transfer with a reset, and a few
// threads open and drop connections in storms. Afterwards the server must be as it was:
// listening, no sessions, no descriptors left, every finished upload byte-exact and nothing
// outside the home touched.
//
// The server runs on the main thread's event loop; clients are threads of their own.

#include "tests/ftp/FtpSite.h"
#include "tests/load/BlockingFtpClient.h"
#include "tests/support/EventLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using loadtest::BlockingFtpClient;
using loadtest::BlockingSocket;

struct Scale {
    int sessions;
    int opsPerSession;
    int storms;
    int stormRounds;
    std::size_t maxFile;
};

// The sanitizer build runs the same sessions with fewer operations each.
Scale TheScale() {
#ifdef TESSARO_SOAK_LIGHT
    return {200, 12, 4, 30, 256 * 1024};
#else
    return {200, 25, 4, 60, 512 * 1024};
#endif
}

unsigned TheSeed() {
    const char* env = std::getenv("TESSARO_SOAK_SEED");
    return env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 20261212u;
}

std::string RandomBytes(std::mt19937& rng, std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Big enough that the socket buffers cannot take it all: a transfer of it is still running
// when the client aborts it or dies.
constexpr std::size_t BigSize = 16 * 1024 * 1024;

// Waits until every session has logged in, so that all of them are open at once.
class Gate {
public:
    explicit Gate(int count) : left_(count) {}
    void arrive() {
        std::lock_guard lock(m_);
        if (--left_ <= 0)
            cv_.notify_all();
    }
    bool wait(int timeoutMs) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return left_ <= 0; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int left_;
};

// What a session leaves behind for the checks on the main thread.
struct Outcome {
    std::vector<std::string> errors;
    std::map<std::string, std::string> files; // name in its folder -> content
    std::string partialName;                  // upload cut by the kill, if any
    std::string partialSent;
    bool killed = false;
};

struct Shared {
    int port = 0;
    std::string shared; // content of shared.bin in the home
    std::atomic<int> clientConnects{0};
    // What was done, for the summary line.
    std::atomic<int> transfers{0}, aborts{0}, kills{0}, commands{0};
    std::atomic<long long> bytes{0};
    std::atomic<bool> stop{false};
};

class SessionRun {
public:
    SessionRun(Shared& shared, int index, unsigned seed, const Scale& scale, Outcome& out)
        : sh_(shared), index_(index), rng_(seed + static_cast<unsigned>(index)), scale_(scale),
          out_(out) {}

    void run(Gate& gate) {
        const bool connected = c_.connect(sh_.port);
        if (connected)
            ++sh_.clientConnects;
        const bool ready = connected && c_.login();
        gate.arrive();
        if (!ready)
            return fail("connect or login");
        const std::string dir = "s" + std::to_string(index_);
        expect(c_.cmd("MKD " + dir).rfind("257 ", 0) == 0, "MKD own folder");
        expect(c_.cmd("CWD " + dir).rfind("250 ", 0) == 0, "CWD own folder");
        if (!gate.wait(120000))
            fail("not every session logged in");

        const bool willDie = index_ % 10 == 5;
        const int killAt = willDie ? static_cast<int>(rng_() % scale_.opsPerSession) : -1;
        for (int op = 0; op < scale_.opsPerSession && !sh_.stop; ++op) {
            if (op == killAt)
                return die();
            step();
        }
        expect(c_.cmd("QUIT") == "221 Goodbye.", "QUIT");
        expect(c_.waitClosed(), "closed after QUIT");
    }

private:
    void fail(const std::string& what) { out_.errors.push_back(what); }
    bool expect(bool ok, const std::string& what) {
        if (!ok)
            fail(what);
        return ok;
    }
    bool reply(const std::string& got, const std::string& want, const std::string& what) {
        return expect(got == want, what + ": got \"" + got + "\"");
    }

    std::string newName() { return "f" + std::to_string(next_++) + ".bin"; }
    std::string anyFile() {
        auto it = out_.files.begin();
        std::advance(it, static_cast<long>(rng_() % out_.files.size()));
        return it->first;
    }
    std::size_t randomSize() {
        switch (rng_() % 4) {
        case 0:
            return rng_() % 3; // empty and tiny files
        case 1:
            return rng_() % 4096;
        default:
            return rng_() % scale_.maxFile;
        }
    }

    // PASV or PORT (at random), the command, then the data connection; false (and an
    // error) unless the command answered 150.
    bool openData(const std::string& command, BlockingSocket& data) {
        const bool passive = rng_() % 2 == 0;
        int port = -1;
        BlockingSocket listener;
        if (passive) {
            port = c_.pasv();
            if (!expect(port > 0, "PASV before " + command))
                return false;
        } else {
            port = listener.listenOn();
            if (!expect(port > 0, "listening for " + command) ||
                !reply(c_.cmd("PORT 127,0,0,1," + std::to_string(port / 256) + "," +
                              std::to_string(port % 256)),
                       "200 Port command successful.", "PORT before " + command))
                return false;
        }
        const std::string r = c_.cmd(command);
        if (!expect(r.rfind("150 ", 0) == 0, command + ": got \"" + r + "\""))
            return false;
        if (passive)
            return expect(data.connectTo(port, c_.timeoutMs()), "data connection for " + command);
        data = listener.acceptOne(c_.timeoutMs());
        return expect(data.valid(), "data connection for " + command + " (active)");
    }
    bool store(const std::string& command, const std::string& bytes) {
        BlockingSocket data;
        if (!openData(command, data))
            return false;
        expect(data.writeAll(bytes, c_.timeoutMs()), "upload data of " + command);
        data.close();
        sh_.bytes += static_cast<long long>(bytes.size());
        ++sh_.transfers;
        return reply(c_.readReply(), "226 File received ok", command);
    }
    bool retrieve(const std::string& command, std::string& bytes) {
        BlockingSocket data;
        if (!openData(command, data))
            return false;
        expect(data.readToEnd(bytes, c_.timeoutMs()), "download data of " + command);
        data.close();
        sh_.bytes += static_cast<long long>(bytes.size());
        ++sh_.transfers;
        return reply(c_.readReply(), "226 File sent ok", command);
    }

    void upload() {
        const std::string name = newName();
        const std::string bytes = RandomBytes(rng_, randomSize());
        if (store("STOR " + name, bytes))
            out_.files[name] = bytes;
    }
    void download() {
        if (out_.files.empty() || rng_() % 3 == 0) {
            std::string got;
            if (retrieve("RETR ../shared.bin", got))
                expect(got == sh_.shared, "shared.bin differs");
            return;
        }
        const std::string name = anyFile();
        std::string got;
        if (retrieve("RETR " + name, got))
            expect(got == out_.files[name], "download of " + name + " differs");
    }
    void listing() {
        const bool facts = rng_() % 2 == 0;
        std::string text;
        if (!retrieve(facts ? "MLSD" : "LIST", text))
            return;
        for (const auto& [name, bytes] : out_.files) {
            const std::string want =
                facts ? "type=file;size=" + std::to_string(bytes.size()) + ";" : name + "\r\n";
            const auto at = text.find(facts ? "; " + name + "\r\n" : want);
            expect(at != std::string::npos, "listing lacks " + name);
            if (facts && at != std::string::npos)
                expect(text.rfind(want, at) != std::string::npos &&
                           text.rfind(want, at) > text.rfind('\n', at),
                       "MLSD facts of " + name);
        }
    }
    void folders() {
        const std::string name = "d" + std::to_string(next_++);
        const std::string made = c_.cmd("MKD " + name);
        expect(made.rfind("257 \"", 0) == 0 &&
                   made.find("/" + name + "/\" directory created.") != std::string::npos,
               "MKD " + name + ": got \"" + made + "\"");
        const std::string removed = c_.cmd("RMD " + name);
        expect(removed.rfind("250 '", 0) == 0, "RMD " + name + ": got \"" + removed + "\"");
    }
    void rename() {
        if (out_.files.empty())
            return upload();
        const std::string from = anyFile();
        const std::string to = newName();
        if (!reply(c_.cmd("RNFR " + from), "350 File exists, ready for destination name.", "RNFR"))
            return;
        if (expect(c_.cmd("RNTO " + to).rfind("250 File '", 0) == 0, "RNTO " + to)) {
            out_.files[to] = out_.files[from];
            out_.files.erase(from);
        }
    }
    // An upload in two parts, the second resumed with REST.
    void resumeUpload() {
        const std::string name = newName();
        const std::string bytes = RandomBytes(rng_, 1 + randomSize());
        const std::size_t cut = rng_() % bytes.size();
        if (!store("STOR " + name, bytes.substr(0, cut)))
            return;
        out_.files[name] = bytes.substr(0, cut);
        reply(c_.cmd("REST " + std::to_string(cut)),
              "350 REST supported. Ready to resume at byte offset " + std::to_string(cut) + ".",
              "REST");
        if (store("STOR " + name, bytes.substr(cut)))
            out_.files[name] = bytes;
    }
    void resumeDownload() {
        if (out_.files.empty())
            return upload();
        const std::string name = anyFile();
        const std::string& bytes = out_.files[name];
        const std::size_t from = bytes.empty() ? 0 : rng_() % bytes.size();
        c_.cmd("REST " + std::to_string(from));
        std::string got;
        if (retrieve("RETR " + name, got))
            expect(got == bytes.substr(from), "resumed download of " + name + " differs");
    }
    // A download cut by ABOR while the server is still sending.
    void abort() {
        BlockingSocket data;
        if (!openData("RETR ../big.bin", data))
            return;
        std::string some;
        expect(data.readSome(some, c_.timeoutMs()), "first bytes before ABOR");
        if (!c_.socket().writeAll("ABOR\r\n", c_.timeoutMs()))
            return fail("sending ABOR");
        // Had the whole file fitted the socket buffers, the transfer ended first.
        const std::string first = c_.readReply();
        expect(first == "426 Connection closed; ABORT requested by client." ||
                   first == "226 File sent ok",
               "reply to the aborted RETR: got \"" + first + "\"");
        reply(c_.readReply(), "225 ABOR command successful.", "ABOR");
        data.close();
        ++sh_.aborts;
        reply(c_.cmd("NOOP"), "200 Ok. Parameter was ''.", "NOOP after ABOR");
    }
    void size() {
        if (out_.files.empty())
            return upload();
        const std::string name = anyFile();
        reply(c_.cmd("SIZE " + name), "213 " + std::to_string(out_.files[name].size()), "SIZE");
    }

    void step() {
        ++sh_.commands;
        switch (rng_() % 10) {
        case 0:
        case 1:
            return upload();
        case 2:
        case 3:
            return download();
        case 4:
            return listing();
        case 5:
            return folders();
        case 6:
            return rename();
        case 7:
            return rng_() % 2 ? resumeUpload() : resumeDownload();
        case 8:
            return abort();
        default:
            return size();
        }
    }

    // Killed in the middle of an upload or a download: both connections reset at once.
    void die() {
        out_.killed = true;
        BlockingSocket data;
        if (rng_() % 2 == 0) {
            const std::string name = newName();
            const std::string bytes = RandomBytes(rng_, 1024 * 1024);
            if (!openData("STOR " + name, data))
                return;
            out_.partialName = name;
            out_.partialSent = bytes.substr(0, 1 + rng_() % (bytes.size() - 1));
            expect(data.writeAll(out_.partialSent, c_.timeoutMs()), "partial upload");
        } else {
            if (!openData("RETR ../big.bin", data))
                return;
            std::string some;
            expect(data.readSome(some, c_.timeoutMs()), "first bytes before the kill");
        }
        c_.socket().resetClose();
        data.resetClose();
        ++sh_.kills;
    }

    Shared& sh_;
    int index_;
    std::mt19937 rng_;
    Scale scale_;
    Outcome& out_;
    BlockingFtpClient c_;
    int next_ = 0;
};

// Connections opened and dropped in quick succession, in four ways.
void Storm(Shared& sh, int rounds, std::vector<std::string>& errors) {
    auto connect = [&sh](BlockingFtpClient& c) {
        return c.connect(sh.port);
    };
    for (int i = 0; i < rounds && !sh.stop; ++i) {
        BlockingFtpClient c;
        switch (i % 4) {
        case 0: { // reset before the banner is read
            BlockingSocket s;
            if (s.connectTo(sh.port, c.timeoutMs()))
                ++sh.clientConnects;
            s.resetClose();
            break;
        }
        case 1: // banner, then a plain close
            if (connect(c))
                ++sh.clientConnects;
            else
                errors.push_back("storm: no banner");
            break;
        case 2: // a whole short session
            if (!connect(c)) {
                errors.push_back("storm: no banner");
                break;
            }
            ++sh.clientConnects;
            if (!c.login() || c.cmd("QUIT") != "221 Goodbye.")
                errors.push_back("storm: login and QUIT");
            break;
        default: // half a command, then a reset
            if (!connect(c)) {
                errors.push_back("storm: no banner");
                break;
            }
            ++sh.clientConnects;
            c.socket().writeAll("USER Q", c.timeoutMs());
            c.socket().resetClose();
            break;
        }
    }
}

int OpenDescriptors() {
#ifdef _WIN32
    // Windows keeps no list of a process's descriptors to compare (Winsock's own handles
    // come and go); the count of sessions stands for it there.
    return 0;
#endif
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

std::string BackendName() {
    const char* env = std::getenv("TESSARO_NET_BACKEND");
    return env ? env : "default";
}

TEST(Soak, ManySessionsLeaveTheServerAsItWas) {
    const Scale scale = TheScale();
    const unsigned seed = TheSeed();
    std::printf("soak: seed %u (TESSARO_SOAK_SEED), %d sessions, %d operations each, backend %s\n",
                seed, scale.sessions, scale.opsPerSession, BackendName().c_str());
    RecordProperty("seed", static_cast<int>(seed));

    FtpSite site;
    Shared sh;
    sh.port = site.ts.port();
    std::mt19937 rng(seed);
    sh.shared = RandomBytes(rng, 300 * 1000);
    site.write("ftp/shared.bin", sh.shared);
    site.write("ftp/big.bin", RandomBytes(rng, BigSize));
    const auto outsideBefore = site.outsideSnapshot();

    int connects = 0;
    int disconnects = 0;
    int peak = 0;
    auto& server = *site.ts.server;
    server.OnClientConnect = [&](ftp::TFtpServer&, ftp::TFtpCtrlSocket&, int) {
        ++connects;
        peak = std::max(peak, server.ClientCount());
    };
    server.OnClientDisconnect = [&](ftp::TFtpServer&, ftp::TFtpCtrlSocket&, int) {
        ++disconnects;
    };
    const int fdsBefore = OpenDescriptors();

    std::vector<Outcome> outcomes(static_cast<std::size_t>(scale.sessions));
    std::vector<std::vector<std::string>> stormErrors(static_cast<std::size_t>(scale.storms));
    Gate gate(scale.sessions);
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < scale.sessions; ++i) {
        threads.emplace_back([&, i] {
            SessionRun(sh, i, seed, scale, outcomes[static_cast<std::size_t>(i)]).run(gate);
            ++done;
        });
    }
    for (int i = 0; i < scale.storms; ++i) {
        threads.emplace_back([&, i] {
            gate.wait(120000);
            Storm(sh, scale.stormRounds, stormErrors[static_cast<std::size_t>(i)]);
            ++done;
        });
    }
    const int total = static_cast<int>(threads.size());
    const bool finished = testsupport::pumpUntil([&] { return done == total; }, 150000);
    EXPECT_TRUE(finished) << done << " of " << total << " client threads finished";
    if (!finished) {
        // Unblock the clients so that the threads can be joined.
        sh.stop = true;
        server.DisconnectAll();
        testsupport::pumpUntil([&] { return done == total; }, 70000);
    }
    for (auto& t : threads)
        t.join();
    std::printf("soak: %d operations, %d transfers of %lld bytes, %d aborts, %d kills, %d "
                "connects\n",
                sh.commands.load(), sh.transfers.load(), sh.bytes.load(), sh.aborts.load(),
                sh.kills.load(), sh.clientConnects.load());

    // Sessions end asynchronously; wait for the server to have let all of them go.
    EXPECT_TRUE(testsupport::pumpUntil(
        [&] { return server.ClientCount() == 0 && disconnects == connects; }, 20000))
        << server.ClientCount() << " sessions left; " << connects << " connects, " << disconnects
        << " disconnects";
    EXPECT_GE(connects, scale.sessions);
    EXPECT_LE(connects, sh.clientConnects.load());
    EXPECT_GE(peak, scale.sessions) << "sessions open at once";
    EXPECT_TRUE(testsupport::pumpUntil([&] { return OpenDescriptors() == fdsBefore; }, 10000))
        << OpenDescriptors() << " descriptors open, " << fdsBefore << " before";

    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const Outcome& o = outcomes[i];
        for (const std::string& e : o.errors)
            ADD_FAILURE() << "session " << i << ": " << e;
        const std::string dir = "ftp/s" + std::to_string(i) + "/";
        for (const auto& [name, bytes] : o.files)
            EXPECT_TRUE(site.read(dir + name) == bytes) << "session " << i << ": " << name;
        if (!o.partialName.empty()) {
            // Whatever arrived before the reset is kept, and it is what was sent.
            const std::string kept = site.read(dir + o.partialName);
            EXPECT_TRUE(kept == o.partialSent.substr(0, kept.size()))
                << "session " << i << ": the cut upload is not a prefix of what was sent";
        }
    }
    for (const auto& errors : stormErrors)
        for (const std::string& e : errors)
            ADD_FAILURE() << e;

    // Nothing outside the home was touched, and the server still serves.
    EXPECT_EQ(site.outsideSnapshot(), outsideBefore);
    EXPECT_TRUE(server.IsListening());
    testsupport::RawFtpClient& c = site.login();
    EXPECT_EQ(c.cmd("NOOP"), "200 Ok. Parameter was ''.");
    EXPECT_EQ(c.cmd("SIZE shared.bin"), "213 " + std::to_string(sh.shared.size()));
}

// Clients that all connect at the same moment (consoles reconnecting after a network blip)
// are all greeted: none is left in a connection the server never sees.
TEST(Soak, ABurstOfConnectionsIsGreetedWhole) {
    FtpSite site;
    constexpr int clients = 300;
    std::atomic<int> greeted{0}, done{0};
    Gate gate(clients);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            BlockingFtpClient c(20000);
            gate.arrive();
            gate.wait(20000);
            if (c.connect(site.ts.port()) && c.cmd("QUIT") == "221 Goodbye.")
                ++greeted;
            ++done;
        });
    }
    EXPECT_TRUE(testsupport::pumpUntil([&] { return done == clients; }, 60000));
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(greeted, clients);
    EXPECT_TRUE(testsupport::pumpUntil([&] { return site.ts.server->ClientCount() == 0; }));
}

} // namespace
