// Data connections over IPv6 and to a server listening on both families: every mode, and the
// hijack and bounce rules with a second IPv6 address of this machine where it has one.

#include "tests/ftp/TransferSession.h"
#include "tests/support/SocketCompat.h"

#ifndef _WIN32
#include <ifaddrs.h>
#endif

using namespace transfertest;

#ifndef _WIN32
namespace {

// A non-loopback IPv6 address of this machine, for a second IPv6 peer; "" when it has none.
std::string OtherIPv6Address() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return "";
    std::string found;
    for (const ifaddrs* i = list; i != nullptr && found.empty(); i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET6)
            continue;
        const auto ip = net::IpAddress::fromSockaddr(i->ifa_addr);
        const bool linkLocal = ip.bytes()[0] == 0xFE && (ip.bytes()[1] & 0xC0) == 0x80;
        if (!ip.isLoopback() && !linkLocal)
            found = ip.toString();
    }
    freeifaddrs(list);
    return found;
}

} // namespace

// The same over IPv6: EPSV's connection must come from the client's own IPv6 address, and
// EPRT must name it.
TEST(Pasv, HijackAndBounceOverIPv6) {
    const std::string other = OtherIPv6Address();
    if (!testsupport::sock::hasIPv6Loopback() || other.empty())
        GTEST_SKIP() << "this machine has no IPv6 loopback address or no other IPv6 address";
    TestServer ts(nullptr, "any");
    Root root(ts);
    root.write("f.txt", "for the client only");
    Session s(ts, "", "::1");
    EXPECT_EQ(s.cmd("EPRT " + EprtArg(other, 2000)), "501 Invalid EPRT command.");
    ASSERT_TRUE(s.open(Mode::ExtendedPassive));
    RawSocket thief;
    ASSERT_TRUE(thief.connectTo("::1", s.pasvPort_, other));
    EXPECT_TRUE(thief.waitClosed());
    EXPECT_EQ(thief.readToEnd(100), "");
    EXPECT_EQ(s.cmd("RETR f.txt"), "150 Opening data connection for f.txt.");
    RawSocket data = s.connectData();
    EXPECT_EQ(data.readToEnd(), "for the client only");
    data.close();
    EXPECT_EQ(s.reply(), "226 File sent ok");
}
#endif

// Transfers in every mode over IPv6, and over IPv4 to a server listening on both families.
TEST(Transfer, EveryModeOverIPv6AndDualStack) {
    const bool v6 = testsupport::sock::hasIPv6Loopback();
    TestServer ts(nullptr, "any");
    Root root(ts);
    const std::string bytes = Pattern(300000, 5);
    root.write("f.bin", bytes);
    for (const std::string host : {"127.0.0.1", "::1"}) {
        if (host == "::1" && !v6)
            continue;
        Session s(ts, "", host);
        const std::vector<Mode> modes =
            host == "::1" ? std::vector<Mode>{Mode::ExtendedPassive, Mode::ExtendedActive}
                          : std::vector<Mode>{Mode::Passive, Mode::Active, Mode::ExtendedPassive,
                                              Mode::ExtendedActive};
        for (Mode mode : modes) {
            SCOPED_TRACE(host + " " + ModeName(mode));
            std::string final;
            EXPECT_TRUE(s.download(mode, "f.bin", &final) == bytes);
            EXPECT_EQ(final, "226 File sent ok");
            EXPECT_EQ(s.upload(mode, "STOR up.bin", bytes), "226 File received ok");
            EXPECT_TRUE(root.read("up.bin") == bytes);
        }
        // The client's address as every address rule sees it: IPv4 for an IPv4 client.
        EXPECT_EQ(s.server()->PeerAddress, host);
        EXPECT_EQ(s.server()->PeerIp.isV4(), host == "127.0.0.1");
    }
}
