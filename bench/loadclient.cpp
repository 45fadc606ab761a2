// The benchmark's load client: plain blocking sockets and one thread per session, so that the
// client side stays cheap next to the server under test. Talks to 127.0.0.1 only.
//
//   loadclient files    PORT USER PASS SESSIONS COUNT DIR   many sessions fetching small files
//   loadclient sessions PORT USER PASS TOTAL CONCURRENCY    connect, log in, QUIT
//   loadclient list     PORT USER PASS DIR CMD REPEAT       LIST or NLST in one folder
//   loadclient md5      PORT USER PASS NAME                 the MD5 command on one file
//   loadclient idle     PORT USER PASS COUNT                logged-in sessions held until stdin
//   ends
//   loadclient uploads  PORT USER PASS COUNT SIZE DIR       one session storing COUNT new files
//   of SIZE bytes, one after the other
//
// Each mode prints one line of "key=value" pairs on standard output.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int connectLocal(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{10, 0}; // a stuck session fails instead of hanging the run
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One control connection: line-buffered reply reading, multi-line replies folded into one.
class Control {
public:
    ~Control() { close(); }

    bool open(int port) {
        fd_ = connectLocal(port);
        if (fd_ < 0)
            return false;
        return reply() == 220;
    }

    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    bool send(const std::string& line) {
        const std::string data = line + "\r\n";
        std::size_t off = 0;
        while (off < data.size()) {
            const ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The reply's code, or -1 when the connection failed; text() holds its last line.
    int reply() {
        std::string line;
        if (!readLine(line) || line.size() < 3)
            return -1;
        const std::string code = line.substr(0, 3);
        if (line.size() > 3 && line[3] == '-') {
            do {
                if (!readLine(line))
                    return -1;
            } while (!(line.size() >= 4 && line.compare(0, 3, code) == 0 && line[3] == ' '));
        }
        text_ = line;
        return std::atoi(code.c_str());
    }

    int command(const std::string& line) { return send(line) ? reply() : -1; }

    bool login(const std::string& user, const std::string& pass) {
        const int u = command("USER " + user);
        if (u == 230)
            return true;
        return u == 331 && command("PASS " + pass) == 230;
    }

    // Opens a passive data connection; -1 on failure.
    int pasv() {
        if (command("PASV") != 227)
            return -1;
        const auto open = text_.find('(');
        unsigned h[6];
        if (open == std::string::npos || std::sscanf(text_.c_str() + open + 1, "%u,%u,%u,%u,%u,%u",
                                                     &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]) != 6)
            return -1;
        return connectLocal(static_cast<int>(h[4] * 256 + h[5]));
    }

    const std::string& text() const { return text_; }

private:
    bool readLine(std::string& line) {
        for (;;) {
            const auto nl = buf_.find('\n');
            if (nl != std::string::npos) {
                line = buf_.substr(0, nl);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                buf_.erase(0, nl + 1);
                return true;
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    int fd_ = -1;
    std::string buf_;
    std::string text_;
};

// Reads a data connection to its end; returns the byte count or -1, and counts lines.
long long drain(int fd, long long* lines = nullptr) {
    static thread_local std::vector<char> buf(256 * 1024);
    long long total = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n == 0)
            break;
        if (n < 0) {
            ::close(fd);
            return -1;
        }
        if (lines)
            for (ssize_t i = 0; i < n; ++i)
                *lines += buf[static_cast<std::size_t>(i)] == '\n';
        total += n;
    }
    ::close(fd);
    return total;
}

// One transfer of a file or listing: PASV, the command, the data, the final reply.
long long fetch(Control& c, const std::string& cmd, long long* lines = nullptr) {
    const int data = c.pasv();
    if (data < 0)
        return -1;
    const int first = c.command(cmd);
    if (first != 150 && first != 125) {
        ::close(data);
        return -1;
    }
    const long long bytes = drain(data, lines);
    if (c.reply() != 226 || bytes < 0)
        return -1;
    return bytes;
}

struct Args {
    int port;
    std::string user, pass;
};

template <typename F> void runThreads(int count, F body) {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        threads.emplace_back(body, i);
    for (auto& t : threads)
        t.join();
}

int modeFiles(const Args& a, int sessions, int count, const std::string& dir) {
    std::atomic<long long> bytes{0};
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    runThreads(sessions, [&](int) {
        Control c;
        if (!c.open(a.port) || !c.login(a.user, a.pass) || c.command("TYPE I") != 200) {
            failures += count;
            return;
        }
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%02d.bin", i);
            const long long n = fetch(c, "RETR " + dir + "/" + name);
            if (n < 0)
                ++failures;
            else
                bytes += n;
        }
        c.command("QUIT");
    });
    std::printf("seconds=%.3f bytes=%lld failures=%d\n", secondsSince(start), bytes.load(),
                failures.load());
    return 0;
}

int modeSessions(const Args& a, int total, int concurrency) {
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    runThreads(concurrency, [&](int) {
        while (next++ < total) {
            Control c;
            const char* stage = nullptr;
            if (!c.open(a.port))
                stage = "greeting";
            else if (!c.login(a.user, a.pass))
                stage = "login";
            else if (c.command("QUIT") != 221)
                stage = "QUIT";
            if (stage) {
                ++failures;
                std::fprintf(stderr, "session failed at %s: %s\n", stage, c.text().c_str());
            }
        }
    });
    const double seconds = secondsSince(start);
    std::printf("seconds=%.3f per_second=%.1f failures=%d\n", seconds, total / seconds,
                failures.load());
    return 0;
}

int modeList(const Args& a, const std::string& dir, const std::string& cmd, int repeat) {
    Control c;
    if (!c.open(a.port) || !c.login(a.user, a.pass)) {
        std::printf("failures=%d\n", repeat);
        return 1;
    }
    // Into the folder first: a listing's argument is a name pattern to some servers.
    if (c.command("CWD " + dir) != 250) {
        std::printf("failures=%d\n", repeat);
        return 1;
    }
    c.command("TYPE A");
    int failures = 0;
    long long lines = 0;
    const auto start = Clock::now();
    for (int i = 0; i < repeat; ++i) {
        long long l = 0;
        if (fetch(c, cmd, &l) < 0)
            ++failures;
        lines = l;
    }
    std::printf("ms_per_listing=%.2f lines=%lld failures=%d\n",
                secondsSince(start) * 1000.0 / repeat, lines, failures);
    c.command("QUIT");
    return 0;
}

int modeMd5(const Args& a, const std::string& name) {
    Control c;
    if (!c.open(a.port) || !c.login(a.user, a.pass)) {
        std::printf("code=-1\n");
        return 1;
    }
    const auto start = Clock::now();
    const int code = c.command("MD5 " + name);
    const double seconds = secondsSince(start);
    std::string digest = "none";
    if (code == 251) {
        // The digest is the reply's run of 32 hex digits.
        const std::string& t = c.text();
        for (std::size_t i = 0; i + 32 <= t.size(); ++i) {
            std::size_t k = 0;
            while (k < 32 && std::isxdigit(static_cast<unsigned char>(t[i + k])))
                ++k;
            if (k == 32 &&
                (i + 32 == t.size() || !std::isxdigit(static_cast<unsigned char>(t[i + 32])))) {
                digest = t.substr(i, 32);
                break;
            }
            i += k;
        }
    }
    std::printf("code=%d seconds=%.3f digest=%s\n", code, seconds, digest.c_str());
    c.command("QUIT");
    return 0;
}

// One upload: PASV, STOR, the bytes, the client's close, the final reply.
bool store(Control& c, const std::string& name, const std::vector<char>& bytes) {
    const int data = c.pasv();
    if (data < 0)
        return false;
    const int first = c.command("STOR " + name);
    if (first != 150 && first != 125) {
        ::close(data);
        return false;
    }
    std::size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::send(data, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        off += static_cast<std::size_t>(n);
    }
    ::close(data);
    return c.reply() == 226 && off == bytes.size();
}

int modeUploads(const Args& a, int count, long long size, const std::string& dir) {
    Control c;
    if (!c.open(a.port) || !c.login(a.user, a.pass) || c.command("TYPE I") != 200 ||
        c.command("CWD " + dir) != 250) {
        std::printf("failures=%d\n", count);
        return 1;
    }
    std::vector<char> bytes(static_cast<std::size_t>(size));
    unsigned x = 12345;
    for (char& b : bytes)
        b = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
    int failures = 0;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "u%03d.bin", i);
        if (!store(c, name, bytes))
            ++failures;
    }
    const double seconds = secondsSince(start);
    std::printf("seconds=%.3f ms_per_upload=%.2f failures=%d\n", seconds, seconds * 1000.0 / count,
                failures);
    c.command("QUIT");
    return 0;
}

int modeIdle(const Args& a, int count) {
    std::vector<Control> sessions(static_cast<std::size_t>(count));
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    runThreads(16, [&](int) {
        for (int i = next++; i < count; i = next++)
            if (!sessions[static_cast<std::size_t>(i)].open(a.port) ||
                !sessions[static_cast<std::size_t>(i)].login(a.user, a.pass))
                ++failures;
    });
    std::printf("ready=%d failures=%d\n", count - failures.load(), failures.load());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    for (auto& s : sessions)
        s.send("QUIT");
    return 0;
}

// utime + stime in clock ticks of each process, with its parent.
struct ProcTicks {
    int ppid;
    long long ticks;
};

std::map<int, ProcTicks> scanProcesses() {
    std::map<int, ProcTicks> all;
    DIR* proc = opendir("/proc");
    if (!proc)
        return all;
    while (const dirent* de = readdir(proc)) {
        const int pid = std::atoi(de->d_name);
        if (pid <= 0)
            continue;
        std::ifstream in(std::string("/proc/") + de->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')'); // the command name may hold spaces
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string f[13];
        for (auto& x : f)
            fields >> x;
        // After the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt
        // cmajflt utime stime.
        all[pid] = ProcTicks{std::atoi(f[1].c_str()),
                             std::atoll(f[11].c_str()) + std::atoll(f[12].c_str())};
    }
    closedir(proc);
    return all;
}

// The process and all its descendants.
std::vector<int> processTree(int root, const std::map<int, ProcTicks>& all) {
    std::map<int, std::vector<int>> children;
    for (const auto& [pid, p] : all)
        children[p.ppid].push_back(pid);
    std::vector<int> tree, todo{root};
    while (!todo.empty()) {
        const int pid = todo.back();
        todo.pop_back();
        tree.push_back(pid);
        for (int child : children[pid])
            todo.push_back(child);
    }
    return tree;
}

std::atomic<bool> stopSampling{false};

// Samples the tree under PID every 20 ms: forking servers run each session in processes that
// come and go, and the CPU of a reaped grandchild never reaches the listener's counters.
int modeCpu(int root) {
    std::signal(SIGTERM, [](int) { stopSampling = true; });
    std::map<int, long long> base, last;
    bool first = true;
    for (;;) {
        const bool final = stopSampling;
        const auto all = scanProcesses();
        for (int pid : processTree(root, all)) {
            const auto it = all.find(pid);
            if (it == all.end())
                continue;
            if (first)
                base[pid] = it->second.ticks;
            last[pid] = it->second.ticks;
        }
        first = false;
        if (final)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    long long total = 0;
    for (const auto& [pid, ticks] : last)
        total += ticks - (base.count(pid) ? base[pid] : 0);
    std::printf("seconds=%.2f processes=%zu\n", static_cast<double>(total) / sysconf(_SC_CLK_TCK),
                last.size());
    return 0;
}

// The value in KiB of the first line of FILE that starts with KEY.
long long kibField(const std::string& file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::atoll(line.c_str() + key.size());
    return 0;
}

int modeMem(int root) {
    long long rss = 0, pss = 0;
    const auto tree = processTree(root, scanProcesses());
    for (int pid : tree) {
        const std::string dir = "/proc/" + std::to_string(pid);
        rss += kibField(dir + "/status", "VmRSS:");
        pss += kibField(dir + "/smaps_rollup", "Pss:");
    }
    std::printf("rss_kib=%lld pss_kib=%lld processes=%zu\n", rss, pss, tree.size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> v(argv + 1, argv + argc);
    if (v.size() == 2 && v[0] == "cpu")
        return modeCpu(std::atoi(v[1].c_str()));
    if (v.size() == 2 && v[0] == "mem")
        return modeMem(std::atoi(v[1].c_str()));
    auto usage = [] {
        std::fprintf(stderr, "usage: loadclient MODE PORT USER PASS ... (see the source)\n");
        return 2;
    };
    if (v.size() < 4)
        return usage();
    const Args a{std::atoi(v[1].c_str()), v[2], v[3]};
    const std::string& mode = v[0];
    if (mode == "files" && v.size() == 7)
        return modeFiles(a, std::atoi(v[4].c_str()), std::atoi(v[5].c_str()), v[6]);
    if (mode == "sessions" && v.size() == 6)
        return modeSessions(a, std::atoi(v[4].c_str()), std::atoi(v[5].c_str()));
    if (mode == "list" && v.size() == 7)
        return modeList(a, v[4], v[5], std::atoi(v[6].c_str()));
    if (mode == "md5" && v.size() == 5)
        return modeMd5(a, v[4]);
    if (mode == "idle" && v.size() == 5)
        return modeIdle(a, std::atoi(v[4].c_str()));
    if (mode == "uploads" && v.size() == 7)
        return modeUploads(a, std::atoi(v[4].c_str()), std::atoll(v[5].c_str()), v[6]);
    return usage();
}
