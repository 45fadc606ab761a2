/*
 * Starts a virtual X server and a window manager as child processes for the desktop tests, and
 * keeps a process-wide note of why no desktop could be had. Start checks that both programs are on
 * PATH, tries up to 20 display numbers derived from the process id until an Xvfb brings up its
 * socket, and exports DISPLAY. It then starts openbox and waits for openbox's start-up command to
 * create a marker file. Children run with their standard streams on /dev/null and are polled every
 * 20 ms for at most 10 s. The destructor stops the window manager before the server.
 */
#include "tests/app/XDesktop.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace desktoptest {

namespace {

std::string& reasonStore() {
    // A function-local static is created on first use, so the reason can be set before any other
    // static is ready.
    static std::string reason;
    return reason;
}

// Starts a program with its output discarded; -1 when it cannot be forked.
pid_t spawn(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    // The parent returns the child's pid, or -1 when fork fails; only the child goes on below.
    if (pid != 0)
        return pid;
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit skips the parent's atexit handlers and stdio buffers
    // that the child shares.
    _exit(127);
}

bool exited(pid_t pid) {
    int status = 0;
    // WNOHANG makes this a poll; it reaps the child when it has ended.
    return waitpid(pid, &status, WNOHANG) == pid;
}

// Polls until ready() holds, the process has ended or the deadline passes.
bool waitFor(pid_t pid, const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready()) {
        // Checking for exit makes an Xvfb that dies at once, such as one that lost its display,
        // fail now instead of after the 10 s limit.
        if (exited(pid) || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void stop(pid_t& pid) {
    // Guards against pid -1 or 0, for which kill would signal every permitted process or the whole
    // process group.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    // Resetting to -1 lets the same variable be stopped again, as the destructor does after a
    // failed try.
    pid = -1;
}

bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    // Without PATH, a common default is searched.
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The <= bound also visits an empty last segment; empty segments are skipped. For example,
    // "/a::/b" gives "/a", "" and "/b".
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        // When no colon is left, end is npos and substr takes the rest of the string.
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

} // namespace

const std::string& NoDesktopReason() {
    return reasonStore();
}

void SetNoDesktopReason(std::string reason) {
    reasonStore() = std::move(reason);
}

std::string XDesktop::Start(int width, int height) {
    namespace fs = std::filesystem;
    for (const char* program : {"Xvfb", "openbox"})
        if (!onPath(program))
            return std::string(program) + " is not installed (scripts/install-deps installs it)";

    // A display nobody uses; another Xvfb taking it first makes ours end, and the next is tried.
    const int first = 200 + static_cast<int>(getpid() % 500);
    std::string display;
    for (int n = first; n < first + 20 && display.empty(); ++n) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        // A lock file or socket means another server has or had that display.
        if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock") || fs::exists(socket))
            continue;
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        server_ =
            spawn({"Xvfb", ":" + std::to_string(n), "-screen", "0", screen, "-nolisten", "tcp"});
        // Xvfb counts as ready once its socket exists.
        if (server_ > 0 && waitFor(server_, [&] { return fs::exists(socket); })) {
            display = ":" + std::to_string(n);
            break;
        }
        // Kills and reaps the failed try before the next display number.
        stop(server_);
    }
    if (display.empty())
        return "Xvfb could not be started";
    // Overwrites any DISPLAY the caller had, so the application connects to this server.
    setenv("DISPLAY", display.c_str(), 1);

    // openbox runs its start-up command once it manages the screen.
    char readyTemplate[] = "/tmp/tessaro-openbox-XXXXXX";
    // mkstemp reserves a unique name. The file is removed at once, so its reappearance shows that
    // openbox ran its start-up command.
    const int fd = mkstemp(readyTemplate);
    if (fd < 0)
        return "no temporary file";
    close(fd);
    const std::string ready = readyTemplate;
    fs::remove(ready);
    windowManager_ = spawn({"openbox", "--startup", "touch " + ready});
    const bool managing =
        windowManager_ > 0 && waitFor(windowManager_, [&] { return fs::exists(ready); });
    // The marker is removed whether or not openbox came up.
    fs::remove(ready);
    if (!managing)
        return "openbox could not be started on " + display;
    // An empty string means both programs are running.
    return {};
}

XDesktop::~XDesktop() {
    // Stops the window manager before the server it is connected to.
    stop(windowManager_);
    stop(server_);
}

} // namespace desktoptest
