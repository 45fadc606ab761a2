// Error texts, errno mapping, address/port resolution and the interface list.
#include "net/Interfaces.h"
#include "net/SocketAddress.h"
#include "net/SocketError.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>

using namespace net;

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
    for (const auto& r : rows)
        EXPECT_EQ(socketErrorText(r.code), r.text) << r.code;
}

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

TEST(SocketError, UnmappedErrnoIsNeverARealWinsockCode) {
    int code = winsockCodeFromErrno(ENODATA);
    EXPECT_EQ(socketErrorDesc(code), "Unknown Error");
}

TEST(SocketAddress, PortsByNumberAndServiceName) {
    const std::pair<const char*, int> good[] = {
        {"0", 0}, {"21", 21}, {"65535", 65535}, {"ftp", 21}, {"ftp-data", 20}};
    for (const auto& [text, port] : good)
        EXPECT_EQ(resolveTcpPort(text, "Test"), port) << text;
    for (const char* bad : {"", "65536", "99999999", "-1", "no-such-service-here"})
        EXPECT_THROW(resolveTcpPort(bad, "Test"), ESocketException) << bad;
}

TEST(SocketAddress, DottedAndResolvedAddresses) {
    EXPECT_EQ(ipv4ToString(resolveIPv4Addr("127.0.0.1", "Test")), "127.0.0.1");
    EXPECT_EQ(ipv4ToString(resolveIPv4Addr("0.0.0.0", "Test")), "0.0.0.0");
    EXPECT_EQ(ipv4ToString(resolveIPv4Addr("localhost", "Test")), "127.0.0.1");
    try {
        resolveIPv4Addr("no-such-host.invalid", "Connect");
        FAIL() << "resolved an invalid name";
    } catch (const ESocketException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Connect: ", 0), 0u) << e.what();
    }
}

TEST(Interfaces, ListsLoopbackWithItsMask) {
    auto list = listIPv4Interfaces();
    bool found = false;
    for (const auto& [addr, mask] : list)
        if (addr == htonl(INADDR_LOOPBACK) && mask == htonl(0xFF000000u))
            found = true;
    EXPECT_TRUE(found);
}

TEST(Interfaces, HostAddressIsDottedOrEmpty) {
    std::string a = firstIPv4OfHostName();
    if (!a.empty()) {
        in_addr parsed{};
        EXPECT_EQ(inet_pton(AF_INET, a.c_str(), &parsed), 1) << a;
    }
}
