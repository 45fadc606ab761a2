// A listener that runs out of descriptors sheds the pending connection instead of spinning.
// The descriptor limit is lowered in a child process (this binary in a mode of its own), so
// the other tests keep theirs.
#include "NetTestSupport.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace net;
using nettest::Listener;
using nettest::RawClient;
using nettest::spinTurns;
using nettest::waitFor;

namespace {

#define CHILD_CHECK(cond)                                                                          \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "child check failed at line %d: %s\n", __LINE__, #cond);          \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

int nextFreeDescriptor() {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return fd;
}

// The connections of a raw client the listener shed: end of stream at once.
bool sawEndOfStream(const RawClient& c) {
    char b;
    return ::recv(c.fd(), &b, 1, MSG_DONTWAIT) == 0;
}

} // namespace

int runFdExhaustionChild() {
    Reactor reactor;
    Listener l(reactor);
    int calls = 0;
    int exhausted = 0;
    std::vector<std::unique_ptr<Socket>> kept;
    l.socket().OnSessionAvailable = [&](int) {
        ++calls;
        int h = l.socket().accept();
        if (h < 0) {
            if (l.socket().lastError() == WSAEMFILE)
                ++exhausted;
            return;
        }
        kept.push_back(std::make_unique<Socket>(reactor));
        kept.back()->setHandle(h);
    };

    // Six connections fit the accept queue (backlog 5); room is left for three of them.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(std::make_unique<RawClient>(l.port()));
        CHILD_CHECK(clients.back()->ok());
    }
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = static_cast<rlim_t>(nextFreeDescriptor() + 3);
    CHILD_CHECK(setrlimit(RLIMIT_NOFILE, &lim) == 0);

    CHILD_CHECK(waitFor([&] { return kept.size() + exhausted == 6; }));
    CHILD_CHECK(kept.size() == 3);
    CHILD_CHECK(exhausted == 3);
    // Nothing is pending any more, so the listener is quiet.
    spinTurns(50);
    CHILD_CHECK(calls == 6);
    CHILD_CHECK(waitFor([&] {
        int shed = 0;
        for (const auto& c : clients)
            shed += sawEndOfStream(*c) ? 1 : 0;
        return shed == 3;
    }));

    // Once descriptors are free again, connections are accepted as before.
    // The clients go first: the sanitizers need a free descriptor for their own checks.
    clients.clear();
    kept.clear();
    RawClient again1(l.port());
    RawClient again2(l.port());
    CHILD_CHECK(again1.ok() && again2.ok());
    CHILD_CHECK(waitFor([&] { return kept.size() == 2; }));
    CHILD_CHECK(exhausted == 3);
    CHILD_CHECK(kept[0]->state() == wsConnected);
    return 0;
}

TEST(FdExhaustion, ListenerShedsConnectionsWithoutSpinningAndRecovers) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--fd-exhaustion-child"});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
}
