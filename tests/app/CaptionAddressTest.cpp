// The caption's IP address: the host name's, unless that is a loopback one.

#include "tests/app/WindowFixture.h"

#include "app/CaptionAddress.h"

namespace windowtest {
namespace {

TEST(CaptionAddressTest, ALoopbackLookupGivesTheFirstAddressOfAnUpInterface) {
    const std::vector<app::InterfaceAddress> interfaces = {
        {"127.0.0.1", true, true},
        {"10.0.0.9", false, false}, // down
        {"192.168.1.20", true, false},
        {"172.16.0.3", true, false},
    };
    struct Row {
        std::string lookup;
        std::vector<app::InterfaceAddress> interfaces;
        std::string shown;
    };
    const Row rows[] = {
        {"192.168.7.7", interfaces, "192.168.7.7"},
        {"127.0.1.1", interfaces, "192.168.1.20"},
        {"127.0.0.1", interfaces, "192.168.1.20"},
        {"", interfaces, "192.168.1.20"},
        {"127.0.1.1", {{"127.0.0.1", true, true}}, "127.0.1.1"},
        {"127.0.1.1", {{"10.0.0.9", false, false}}, "127.0.1.1"},
        {"", {}, ""},
    };
    // Streaming the lookup into the failure message tells which row failed.
    for (const Row& row : rows)
        EXPECT_EQ(app::CaptionAddress(row.lookup, row.interfaces), row.shown) << row.lookup;
}

class CaptionTest : public WindowTest {};

TEST_F(CaptionTest, TheCaptionShowsAnAddressAConsoleCanReach) {
    Start();
    const std::string address = app::MachineCaptionAddress();
    EXPECT_EQ(Form().windowTitle(),
              QStringLiteral("Tessaro FTP   IP:") + QString::fromStdString(address));
    // The check runs only if some interface is up and not loopback; without one, the caption can
    // only fall back to a loopback address.
    bool reachable = false;
    for (const app::InterfaceAddress& i : app::MachineIPv4Interfaces())
        reachable = reachable || (i.Up && !i.Loopback);
    if (!reachable)
        GTEST_SKIP() << "this machine has no interface but loopback";
    // rfind with position 0 returns 0 only when the address starts with "127.". A result other
    // than 0 therefore means the caption is not a loopback address.
    EXPECT_NE(address.rfind("127.", 0), 0u)
        << address << " (host name lookup gave " << app::HostNameIPv4() << ")";
}

} // namespace
} // namespace windowtest
