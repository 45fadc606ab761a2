// Error texts, errno mapping, address/port resolution and the interface list.
#include "net/Interfaces.h"
#include "net/SocketAddress.h"
#include "net/SocketError.h"

#include <gtest/gtest.h>

#include "tests/support/SocketCompat.h"
#include <cerrno>

using namespace net;

// Each row pairs a code with the exact text socketErrorText must return: the description, then the
// code as "(#n)". A code with no description, such as 12345, still gets "Unknown Error" with its
// own number.
TEST(SocketError, TextsQuoteDescriptionAndCode) {
    struct Row {
        int code;
        const char* text;
    };
    const Row rows[] = {
        {10061, "Connection refused (#10061)"},
        {10057, "Socket is not connected (#10057)"},
        {10054, "Connection reset by peer (#10054)"},
        {10048, "Address already in use (#10048)"},
        {10060, "Connection timed out (#10060)"},
        {10053, "Software caused connection abort (#10053)"},
        {10024, "Too many open files (#10024)"},
        {10051, "Network is unreachable (#10051)"},
        {10065, "No route to host (#10065)"},
        {10014, "Bad address (#10014)"},
        {10035, "Resource temporarily unavailable (#10035)"},
        {12345, "Unknown Error (#12345)"},
    };
    // The code is streamed after each check, so a failing row names itself.
    for (const auto& r : rows)
        EXPECT_EQ(socketErrorText(r.code), r.text) << r.code;
}

// Several errno values fold onto one code: EPIPE and ECONNRESET both give WSAECONNRESET, and
// EMFILE and ENFILE both give WSAEMFILE. Zero stays zero, so "no error" survives the mapping.
TEST(SocketError, ErrnoMapsOntoWinsockCodes) {
    const std::pair<int, int> rows[] = {
        {0, 0},
        {ECONNREFUSED, WSAECONNREFUSED},
        {ECONNRESET, WSAECONNRESET},
        {EPIPE, WSAECONNRESET},
        {ENOTCONN, WSAENOTCONN},
        {EADDRINUSE, WSAEADDRINUSE},
        {EAGAIN, WSAEWOULDBLOCK},
        {EMFILE, WSAEMFILE},
        {ENFILE, WSAEMFILE},
        {ECONNABORTED, WSAECONNABORTED},
        {ETIMEDOUT, 10060},
        {EHOSTUNREACH, 10065},
        {EFAULT, WSAEFAULT},
    };
    for (const auto& [err, code] : rows)
        EXPECT_EQ(winsockCodeFromErrno(err), code) << err;
}

// An errno with no row in the mapping must come out as a code socketErrorDesc does not know. It
// then reads "Unknown Error" instead of passing for a real Winsock error. ENODATA serves as such
// an errno.
TEST(SocketError, UnmappedErrnoIsNeverARealWinsockCode) {
    int code = winsockCodeFromErrno(ENODATA);
    EXPECT_EQ(socketErrorDesc(code), "Unknown Error");
}

// resolveTcpPort takes decimal numbers from 0 through 65535 and service names. Empty text,
// out-of-range or negative numbers and unknown names must throw ESocketException.
TEST(SocketAddress, PortsByNumberAndServiceName) {
    const std::pair<const char*, int> good[] = {
        {"0", 0}, {"21", 21}, {"65535", 65535}, {"ftp", 21}, {"ftp-data", 20}};
    for (const auto& [text, port] : good)
        EXPECT_EQ(resolveTcpPort(text, "Test"), port) << text;
    for (const char* bad : {"", "65536", "99999999", "-1", "no-such-service-here"})
        EXPECT_THROW(resolveTcpPort(bad, "Test"), ESocketException) << bad;
}

// Each row gives the text, the family asked for, the family that comes back and how the address
// reads. Every row resolves the service "ftp", so the port is always 21.
TEST(SocketAddress, AddressesOfBothFamiliesAndNames) {
    struct Row {
        const char* addr;
        int family; // the family asked for
        int gotFamily;
        const char* shown;
    };
    const std::vector<Row> rows = {
        {"127.0.0.1", AF_UNSPEC, AF_INET, "127.0.0.1"},
        {"localhost", AF_UNSPEC, AF_INET, "127.0.0.1"},
        {"::1", AF_UNSPEC, AF_INET6, "::1"},
        {"0:0:0::1", AF_UNSPEC, AF_INET6, "::1"},
        {"fe80::1%1", AF_UNSPEC, AF_INET6, "fe80::1%1"},
        // An IPv4-mapped address is the IPv4 address it carries.
        {"::ffff:10.1.2.3", AF_UNSPEC, AF_INET, "10.1.2.3"},
        // The wildcards, of the family asked for.
        {"0.0.0.0", AF_UNSPEC, AF_INET, "0.0.0.0"},
        {"", AF_UNSPEC, AF_INET, "0.0.0.0"},
        {"::", AF_UNSPEC, AF_INET6, "::"},
        {"any", AF_UNSPEC, AF_INET6, "::"},
        {"0.0.0.0", AF_INET6, AF_INET6, "::"},
        {"any", AF_INET, AF_INET, "0.0.0.0"},
    };
    for (const Row& row : rows) {
        // SCOPED_TRACE labels every failure in this pass with the address under test.
        SCOPED_TRACE(row.addr);
        const SocketAddress sa = resolveSocketAddress(row.addr, "ftp", "Test", row.family);
        EXPECT_EQ(sa.family(), row.gotFamily);
        EXPECT_EQ(sa.port(), 21);
        EXPECT_EQ(sa.address().toString(), row.shown);
    }
    // resolveListenAddress marks "any" as dual-stack, taking both families on one socket, while
    // "::" stays IPv6 only.
    EXPECT_TRUE(resolveListenAddress("any", "0", "Listen").dualStack);
    EXPECT_FALSE(resolveListenAddress("::", "0", "Listen").dualStack);
    // Names under ".invalid" are reserved never to resolve. The exception text must begin with the
    // context argument: rfind from position 0 matches only at the start.
    try {
        resolveSocketAddress("no-such-host.invalid", "21", "Connect");
        FAIL() << "resolved an invalid name";
    } catch (const ESocketException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Connect: ", 0), 0u) << e.what();
    }
}

TEST(IpAddress, ParsedComparedAndShown) {
    const auto v4 = IpAddress::parse("192.168.1.7");
    const auto mapped = IpAddress::parse("::ffff:192.168.1.7");
    const auto v6 = IpAddress::parse("2001:db8::7");
    ASSERT_TRUE(v4 && mapped && v6);
    EXPECT_TRUE(v4->isV4());
    EXPECT_EQ(*v4, *mapped); // one client, whichever socket it reached
    EXPECT_NE(*v4, *v6);
    EXPECT_EQ(v4->v4NetOrder(), htonl(0xC0A80107u));
    EXPECT_EQ(v6->toString(), "2001:db8::7");
    EXPECT_EQ(v6->v4NetOrder(), 0u);
    // A zone is shown but not compared: a client names its link-local address without ours.
    EXPECT_EQ(*IpAddress::parse("fe80::1%1"), *IpAddress::parse("fe80::1"));
    EXPECT_TRUE(IpAddress::parse("::1")->isLoopback());
    EXPECT_TRUE(IpAddress::parse("127.0.0.2")->isLoopback());
    EXPECT_FALSE(v6->isLoopback());
    // parse takes only literal addresses. A trailing space, an empty zone after "%", a non-hex
    // digit, two "::" or a host name must all fail.
    for (const char* bad :
         {"", "1.2.3", "256.1.1.1", "a.b.c.d", "1.2.3.4 ", "::1%", "::g", "1::2::3", "localhost"})
        EXPECT_FALSE(IpAddress::parse(bad)) << bad;
    // A default IpAddress is empty and shows as an empty string.
    EXPECT_TRUE(IpAddress().empty());
    EXPECT_EQ(IpAddress().toString(), "");
}

// listIPv4Interfaces yields address and mask pairs in network order. The loopback address must
// appear with mask 255.0.0.0.
TEST(Interfaces, ListsLoopbackWithItsMask) {
    auto list = listIPv4Interfaces();
    bool found = false;
    for (const auto& [addr, mask] : list)
        if (addr == htonl(INADDR_LOOPBACK) && mask == htonl(0xFF000000u))
            found = true;
    EXPECT_TRUE(found);
}

// firstIPv4OfHostName may be empty when the host name has no IPv4 address. Otherwise it must parse
// as a dotted quad, with inet_pton returning 1.
TEST(Interfaces, HostAddressIsDottedOrEmpty) {
    std::string a = firstIPv4OfHostName();
    if (!a.empty()) {
        in_addr parsed{};
        EXPECT_EQ(inet_pton(AF_INET, a.c_str(), &parsed), 1) << a;
    }
}
