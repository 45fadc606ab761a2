// The physical limits the benchmark's figures are held against: the least a program can do
// on this machine for the same work, with the same client. No Qt, no engine code, Linux only.
//
//   bareloops send PORT FILE         one HTTP GET answered with FILE by one blocking sendfile
//   bareloops sink PORT FILE BLOCK   one HTTP PUT received BLOCK bytes a recv, each written
//   bareloops readdir DIR REPEAT     DIR read whole with getdents64 (64 KiB steps), REPEAT times
//
// curl is the client for send and sink, as it is for the servers' downloads and uploads, so
// the loopback work the kernel charges to each side is split as it is there. Each mode prints
// one line of "key=value" pairs: the process's own CPU seconds, or milliseconds per read.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

double ownCpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Listens on 127.0.0.1:PORT and returns the first connection.
int acceptOne(int port) {
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0)
        fail("listen");
    std::printf("listening\n");
    std::fflush(stdout);
    const int s = accept(l, nullptr, nullptr);
    if (s < 0)
        fail("accept");
    close(l);
    return s;
}

// Reads up to the end of the request's head; returns the head and what followed it.
std::string readHead(int s, std::string& rest) {
    std::string got;
    char buf[4096];
    for (;;) {
        const auto end = got.find("\r\n\r\n");
        if (end != std::string::npos) {
            rest = got.substr(end + 4);
            return got.substr(0, end + 4);
        }
        const ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n <= 0)
            fail("request");
        got.append(buf, static_cast<std::size_t>(n));
    }
}

void reply(int s, const std::string& text) {
    if (send(s, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
        fail("reply");
}

int modeSend(int port, const char* path) {
    const int f = open(path, O_RDONLY);
    struct stat st{};
    if (f < 0 || fstat(f, &st) != 0)
        fail(path);
    const int s = acceptOne(port);
    std::string rest;
    readHead(s, rest);
    const double start = ownCpuSeconds();
    reply(s, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(st.st_size) + "\r\n\r\n");
    off_t at = 0;
    while (at < st.st_size)
        if (sendfile(s, f, &at, static_cast<std::size_t>(st.st_size - at)) <= 0)
            fail("sendfile");
    close(s);
    std::printf("cpu_seconds=%.3f bytes=%lld\n", ownCpuSeconds() - start,
                static_cast<long long>(st.st_size));
    return 0;
}

int modeSink(int port, const char* path, std::size_t block) {
    const int f = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (f < 0)
        fail(path);
    const int s = acceptOne(port);
    std::string rest;
    const std::string head = readHead(s, rest);
    const char* cl = strcasestr(head.c_str(), "\r\nContent-Length:");
    if (cl == nullptr)
        fail("no Content-Length");
    const long long want = std::atoll(cl + 17);
    const double start = ownCpuSeconds();
    long long got = static_cast<long long>(rest.size());
    if (!rest.empty() && write(f, rest.data(), rest.size()) != static_cast<ssize_t>(rest.size()))
        fail("write");
    std::vector<char> buf(block);
    while (got < want) {
        const ssize_t n = recv(s, buf.data(), buf.size(), 0);
        if (n <= 0)
            fail("recv");
        if (write(f, buf.data(), static_cast<std::size_t>(n)) != n)
            fail("write");
        got += n;
    }
    close(f);
    reply(s, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    close(s);
    std::printf("cpu_seconds=%.3f bytes=%lld\n", ownCpuSeconds() - start, got);
    return 0;
}

int modeReaddir(const char* dir, int repeat) {
    std::vector<char> buf(64 * 1024);
    long long entries = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeat; ++i) {
        const int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d < 0)
            fail(dir);
        long n;
        while ((n = syscall(SYS_getdents64, d, buf.data(), buf.size())) > 0)
            for (long at = 0; at < n; ++entries)
                at += *reinterpret_cast<const unsigned short*>(buf.data() + at + 16); // d_reclen
        close(d);
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("ms_per_read=%.3f entries=%lld\n", took.count() / repeat, entries / repeat);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> v(argv + 1, argv + argc);
    if (v.size() == 3 && v[0] == "send")
        return modeSend(std::atoi(v[1].c_str()), v[2].c_str());
    if (v.size() == 4 && v[0] == "sink")
        return modeSink(std::atoi(v[1].c_str()), v[2].c_str(),
                        static_cast<std::size_t>(std::atoll(v[3].c_str())));
    if (v.size() == 3 && v[0] == "readdir")
        return modeReaddir(v[1].c_str(), std::atoi(v[2].c_str()));
    std::fprintf(stderr, "usage: bareloops send|sink|readdir ... (see the source)\n");
    return 2;
}
