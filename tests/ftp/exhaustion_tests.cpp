// One client cannot exhaust the server: replies it never reads, connections that never log
// in, passwords guessed from many sessions at once and name lookups that miss in a large
// folder each cost the server a bounded amount, and other sessions are served meanwhile.

#include "tests/support/EventLoop.h"
#include "tests/support/RawFtpClient.h"
#include "tests/support/TestServer.h"

#include "ftp/commands/ListingStream.h"
#include "platform/LocalPath.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace testsupport;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer keeps freed memory in quarantine, so resident memory says little there.
constexpr bool MeasureResidentMemory = false;
#else
constexpr bool MeasureResidentMemory = true;
#endif

// The resident memory of this process (server and test client together), in KiB.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

std::unique_ptr<RawFtpClient> loggedIn(TestServer& ts, const std::string& bindAddr = "") {
    auto client = std::make_unique<RawFtpClient>();
    EXPECT_TRUE(client->connect(ts.port(), "127.0.0.1", bindAddr));
    EXPECT_EQ(client->readReply().substr(0, 4), "220 ");
    EXPECT_TRUE(client->login());
    return client;
}

// Counts the complete lines starting with prefix in what the socket delivers until count
// were seen or nothing more comes.
int countReplies(RawSocket& socket, const std::string& prefix, int count) {
    std::string pending;
    int seen = 0;
    while (seen < count) {
        const std::string chunk = socket.readSome(3000);
        if (chunk.empty())
            break;
        pending += chunk;
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find("\r\n", start)) != std::string::npos;
             start = end + 2)
            if (pending.compare(start, prefix.size(), prefix) == 0)
                ++seen;
        pending.erase(0, start);
    }
    return seen;
}

TEST(Exhaustion, UnreadRepliesStopCommandReadingAndOthersAreServed) {
    TestServer ts;
    int flooderCommands = 0;
    ts.server->OnClientCommand = [&](ftp::TFtpServer&, ftp::TFtpCtrlSocket& client, std::string&,
                                     std::string&, std::string&) {
        if (client.ClientNumber == 1)
            ++flooderCommands;
    };
    auto flooder = loggedIn(ts);
    // A current directory near the longest allowed, so each PWD reply is about 4 KB.
    const std::string name(200, 'd');
    std::string step;
    for (int i = 0; i < 9; ++i)
        step += name + "/";
    std::string reply = flooder->cmd("CWD " + step);
    ASSERT_EQ(reply.substr(0, 4), "250 ");
    reply = flooder->cmd("CWD " + step);
    ASSERT_EQ(reply.substr(0, 4), "250 ");
    // One more step would pass the bound on a path's length.
    EXPECT_EQ(flooder->cmd("CWD " + step), "501 CWD failed. Path too long");
    EXPECT_EQ(flooder->cmd("SIZE " + step), "501 Path too long");
    EXPECT_EQ(flooder->cmd("MKD " + step), "550 'Path too long': can't create directory.");
    const int before = flooderCommands;

    // 10,000 PWDs (40 MB of replies) that the flooder never reads.
    constexpr int Pwds = 10000;
    std::string batch;
    for (int i = 0; i < 500; ++i)
        batch += "PWD\r\n";
    const long rssBefore = residentKiB();
    for (int sent = 0; sent < Pwds; sent += 500)
        ASSERT_TRUE(flooder->socket().writeAll(batch, 5000));
    auto other = loggedIn(ts);
    std::size_t mostUnsent = 0;
    pumpUntil(
        [&] {
            if (ts.server->ClientCount() > 0)
                mostUnsent = std::max(mostUnsent, ts.server->ClientAt(0)->bufferedBytes());
            return false;
        },
        300);
    // Another session is answered while the flooder's commands wait.
    EXPECT_EQ(other->cmd("NOOP meanwhile"), "200 Ok. Parameter was 'meanwhile'.");
    EXPECT_LT(flooderCommands - before, Pwds);
    EXPECT_LE(mostUnsent, ftp::TFtpCtrlSocket::MaxUnsentReplyBytes + 8192);
    const long grownKiB = residentKiB() - rssBefore;
    std::printf("measured: %zu bytes of replies waiting at most, %ld KiB grown\n", mostUnsent,
                grownKiB);
    if (MeasureResidentMemory) {
        EXPECT_LT(grownKiB, 24 * 1024) << "KiB grown";
    }

    // Once the flooder reads, every command is answered, in order and none lost.
    EXPECT_EQ(countReplies(flooder->socket(), "257 ", Pwds), Pwds);
    EXPECT_EQ(flooder->cmd("NOOP end"), "200 Ok. Parameter was 'end'.");
}

TEST(Exhaustion, SessionsThatDoNotLogInInTimeAreClosed) {
    TestServer ts;
    ts.server->LoginTimeoutMs = 300;
    auto loggedInSession = loggedIn(ts);
    struct Idle {
        std::string first; // sent after the banner, before the timeout
        std::string expectedLast;
    };
    const std::vector<Idle> idle = {
        {"", "421 Login timeout."},
        {"USER QX", "421 Login timeout."},
        {"NOOP", "421 Login timeout."},
    };
    std::vector<std::unique_ptr<RawFtpClient>> clients;
    for (const Idle& row : idle) {
        clients.push_back(std::make_unique<RawFtpClient>());
        ASSERT_TRUE(clients.back()->connect(ts.port()));
        ASSERT_EQ(clients.back()->readReply().substr(0, 4), "220 ");
        if (!row.first.empty())
            clients.back()->cmd(row.first);
    }
    for (std::size_t i = 0; i < idle.size(); ++i) {
        EXPECT_EQ(clients[i]->readReply(5000), idle[i].expectedLast) << i;
        EXPECT_TRUE(clients[i]->waitClosed()) << i;
    }
    // A client that never reads its replies is closed as well.
    RawFtpClient deaf;
    ASSERT_TRUE(deaf.connect(ts.port()));
    std::string noops;
    for (int i = 0; i < 2000; ++i)
        noops += "NOOP " + std::string(180, 'n') + "\r\n";
    deaf.socket().writeAll(noops, 2000);
    ASSERT_TRUE(pumpUntil([&] { return ts.server->ClientCount() == 1; }, 5000));
    // The logged-in session stays, idle as long as it was.
    EXPECT_EQ(loggedInSession->cmd("NOOP still"), "200 Ok. Parameter was 'still'.");
}

// Parallel wrong passwords from one address slow that address's answers, each only up to the
// cap counted from its own PASS: the right password, sent while they wait, logs in within the
// cap from the same address and at once from another, and no refusal comes later than the cap.
TEST(Exhaustion, ParallelGuessesNeverLockOutTheRightPassword) {
    constexpr int BaseMs = 250;
    constexpr int CapMs = 1000;
    // What a busy machine may add to an answer that is due, beyond its delay.
    constexpr int SlackMs = 2000;
    const std::string GuessFrom = "127.0.0.4";
    struct Row {
        int guessers;
        std::string loginFrom;
    };
    const std::vector<Row> rows = {
        {1, GuessFrom},    {1, "127.0.0.5"}, {12, GuessFrom},
        {12, "127.0.0.5"}, {40, GuessFrom},  {40, "127.0.0.5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.guessers) + " guessers, login from " + row.loginFrom);
        TestServer ts;
        ts.server->LoginFailureDelayMs = BaseMs;
        ts.server->LoginFailureDelayMaxMs = CapMs;
        // The server's own view: when each session's PASS came and its answer went.
        QElapsedTimer clock;
        clock.start();
        std::map<int, qint64> passAt, answerAt;
        std::map<int, std::string> answer;
        ts.server->OnClientCommand = [&](ftp::TFtpServer&, ftp::TFtpCtrlSocket& client,
                                         std::string& keyword, std::string&, std::string&) {
            if (keyword == "PASS")
                passAt[client.ClientNumber] = clock.elapsed();
        };
        ts.server->OnAnswerToClient = [&](ftp::TFtpServer&, ftp::TFtpCtrlSocket& client,
                                          std::string& text) {
            if (passAt.count(client.ClientNumber) != 0 && answer.count(client.ClientNumber) == 0) {
                answerAt[client.ClientNumber] = clock.elapsed();
                answer[client.ClientNumber] = text;
            }
        };

        std::vector<std::unique_ptr<RawFtpClient>> guessers;
        for (int i = 0; i < row.guessers; ++i) {
            guessers.push_back(std::make_unique<RawFtpClient>());
            ASSERT_TRUE(guessers.back()->connect(ts.port(), "127.0.0.1", GuessFrom));
            ASSERT_EQ(guessers.back()->readReply().substr(0, 4), "220 ");
            ASSERT_EQ(guessers.back()->cmd("USER QX"), "331 Password required for QX.");
        }
        RawFtpClient right;
        ASSERT_TRUE(right.connect(ts.port(), "127.0.0.1", row.loginFrom));
        ASSERT_EQ(right.readReply().substr(0, 4), "220 ");
        ASSERT_EQ(right.cmd("USER QX"), "331 Password required for QX.");
        const int rightNumber = ts.server->ConnectionCount();

        for (auto& g : guessers)
            ASSERT_TRUE(g->sendRaw("PASS guess\r\n"));
        // Every guess is checked and waiting before the right password comes.
        ASSERT_TRUE(pumpUntil([&] { return static_cast<int>(passAt.size()) == row.guessers; }));
        ASSERT_TRUE(right.sendRaw("PASS zq\r\n"));
        EXPECT_EQ(right.readReply(CapMs + SlackMs), "230 User QX logged in.");
        for (auto& g : guessers)
            EXPECT_EQ(g->readReply(CapMs + SlackMs), "530 Login incorrect.");

        ASSERT_EQ(answer.size(), passAt.size());
        for (const auto& [number, text] : answer) {
            const qint64 waited = answerAt[number] - passAt[number];
            EXPECT_LE(waited, CapMs + SlackMs) << "session " << number << ": " << text;
            if (number == rightNumber) {
                EXPECT_EQ(text, "230 User QX logged in.");
                // From the guessing address it waits as a guess would; from another, not at all.
                if (row.loginFrom == GuessFrom)
                    EXPECT_GE(waited, BaseMs);
                else
                    EXPECT_LT(waited, BaseMs);
            } else {
                EXPECT_EQ(text, "530 Login incorrect.");
                EXPECT_GE(waited, BaseMs) << "session " << number;
            }
        }
    }
}

// A folder of many entries, its modification time set back so it counts as settled.
void makeLargeFolder(const std::string& folder, int entries);

TEST(Exhaustion, NameMissesInALargeFolderDoNotReadItEachTime) {
    TestServer ts;
    const std::string folder = ts.rootNative() + "/big";
    makeLargeFolder(folder, 5000); // settled: written a while ago, as a show folder is

    auto client = loggedIn(ts);
    auto other = loggedIn(ts);
    ASSERT_EQ(client->cmd("CWD big").substr(0, 4), "250 ");
    // Names in another case are still found.
    EXPECT_EQ(client->cmd("SIZE file17.TXT"), "213 0");
    const uint64_t readsBefore = platform::caseBlindFolderReads();
    std::string misses;
    constexpr int Misses = 500;
    for (int i = 0; i < Misses; ++i)
        misses += "SIZE nosuch" + std::to_string(i) + "\r\n";
    ASSERT_TRUE(client->sendRaw(misses));
    EXPECT_EQ(other->cmd("NOOP"), "200 Ok. Parameter was ''.");
    EXPECT_EQ(countReplies(client->socket(), "550 ", Misses), Misses);
    EXPECT_LE(platform::caseBlindFolderReads() - readsBefore, 1u);
    // A change of the folder is seen at once.
    std::ofstream(folder + "/Fresh.txt") << "abc";
    EXPECT_EQ(client->cmd("SIZE FRESH.txt"), "213 3");
}

// A folder of many entries, its modification time set back so it counts as settled.
void makeLargeFolder(const std::string& folder, int entries) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    for (int i = 0; i < entries; ++i)
        std::ofstream(folder + "/File" + std::to_string(i) + ".txt");
    const timeval past[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimes(folder.c_str(), past), 0);
}

TEST(Exhaustion, UnreadListingsOfALargeFolderHoldLittle) {
    TestServer ts;
    constexpr int Entries = 10000;
    makeLargeFolder(ts.rootNative() + "/big", Entries);
    constexpr int Readers = 40;
    std::vector<std::unique_ptr<RawFtpClient>> clients;
    std::vector<RawSocket> data(Readers);
    const long rssBefore = residentKiB();
    for (int i = 0; i < Readers; ++i) {
        clients.push_back(loggedIn(ts));
        const int port = clients.back()->pasv();
        ASSERT_GT(port, 0);
        ASSERT_EQ(clients.back()->cmd("MLSD big"),
                  "150 Opening data connection for directory list.");
        ASSERT_TRUE(data[i].connectTo("127.0.0.1", port));
    }
    ASSERT_TRUE(pumpUntil([&] {
        for (int i = 0; i < ts.server->ClientCount(); ++i)
            if (!ts.server->ClientAt(i)->DataSessionOpen)
                return false;
        return true;
    }));
    pumpUntil([] { return false; }, 300); // the data connections fill up
    std::size_t mostHeld = 0;
    for (int i = 0; i < ts.server->ClientCount(); ++i) {
        auto* listing =
            dynamic_cast<ftp::TListingStream*>(ts.server->ClientAt(i)->TransferStream.get());
        ASSERT_NE(listing, nullptr);
        EXPECT_LE(listing->HeldBytes(), 8u * 1024) << i;
        mostHeld = std::max(mostHeld, listing->HeldBytes());
    }
    std::printf("measured: %zu bytes of listing text held at most, %ld KiB grown\n", mostHeld,
                residentKiB() - rssBefore);
    if (MeasureResidentMemory) {
        EXPECT_LT(residentKiB() - rssBefore, 24 * 1024) << "KiB grown";
    }

    // A reader that reads gets every entry, in order, each with the folder it named.
    std::string names;
    RawFtpClient reader;
    ASSERT_TRUE(reader.connect(ts.port()));
    reader.readReply();
    ASSERT_TRUE(reader.login());
    const int port = reader.pasv();
    ASSERT_EQ(reader.cmd("NLST big/*.txt"), "150 Opening data connection for directory list.");
    RawSocket nlst;
    ASSERT_TRUE(nlst.connectTo("127.0.0.1", port));
    names = nlst.readToEnd();
    nlst.close();
    EXPECT_EQ(reader.readReply(), "226 File sent ok");
    std::vector<std::string> expected;
    for (int i = 0; i < Entries; ++i)
        expected.push_back("File" + std::to_string(i) + ".txt");
    std::sort(expected.begin(), expected.end());
    std::string joined;
    for (const std::string& name : expected)
        joined += "big/" + name + "\r\n";
    EXPECT_EQ(names.size(), joined.size());
    EXPECT_TRUE(names == joined);
}

} // namespace
