#pragma once
// Shared by the fuzz targets: the process-wide application object and the home test that
// the fuzzers assert with.

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzsupport {

// The reactor's notifiers and the server's posted messages need an application object.
inline void EnsureApplication() {
    static int argc = 1;
    static char name[] = "fuzzer";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// As a first member, makes sure the application exists before the members that need it.
struct Application {
    Application() { EnsureApplication(); }
};

inline char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when path, read as a directory (a backslash added if missing), equals the home with
// its trailing backslash or begins with it; ASCII case is ignored, so this is a weaker test
// than the engine's own and must never fail for a path the engine let through.
inline bool WithinHome(const std::string& path, const std::string& home) {
    std::string dir = path;
    if (dir.empty() || dir.back() != '\\')
        dir += '\\';
    std::string prefix = home;
    if (prefix.empty() || prefix.back() != '\\')
        prefix += '\\';
    if (dir.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (LowerAscii(dir[i]) != LowerAscii(prefix[i]))
            return false;
    return true;
}

// Reports a broken invariant and aborts, so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "FUZZ FAILURE: %s: [%s]\n", what, detail.c_str());
    std::abort();
}

} // namespace fuzzsupport
