#include "ftp/commands/HiddenEntries.h"

#include "ftp/core/FtpServer.h"
#include "platform/HiddenNames.h"
#include "platform/LocalName.h"
#include "platform/RealPath.h"

#include <array>
#include <optional>
#include <string_view>

namespace ftp {

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    return LowerCase(TFtpString(a)) == LowerCase(TFtpString(b));
}

// A real location without trailing separators (a drive root keeps its own).
std::string trimmed(std::string path) {
    while (path.size() > 3 && isSeparator(path.back()))
        path.pop_back();
    return path;
}

// The part of a real path below a real folder ("" for the folder itself); nullopt when it does
// not lie there.
std::optional<std::string> below(const std::string& path, const std::string& folder) {
    if (path.size() < folder.size() ||
        !platform::sameLocalNames(std::string_view(path).substr(0, folder.size()), folder))
        return std::nullopt;
    if (path.size() == folder.size())
        return std::string();
    if (!isSeparator(path[folder.size()]) && !isSeparator(folder.back()))
        return std::nullopt;
    std::size_t start = folder.size();
    while (start < path.size() && isSeparator(path[start]))
        ++start;
    return path.substr(start);
}

// The real location of the program's folder, remembered for the folder last asked about:
// the program does not move while it runs.
std::optional<std::string> realProgramFolder(const TFtpServer& server) {
    const TFtpString& folder = server.ProgramFiles.Folder;
    if (folder.empty())
        return std::nullopt;
    thread_local TFtpString knownFolder;
    thread_local std::optional<std::string> knownReal;
    if (folder != knownFolder || !knownReal) {
        const std::optional<std::string> real = platform::realLocation(folder);
        knownReal = real ? std::optional<std::string>(trimmed(*real)) : std::nullopt;
        knownFolder = folder;
    }
    return knownReal;
}

// The program's folder where the session can reach it: inside its home, or holding it. A
// session cannot leave its home through a link, so elsewhere nothing needs a look.
std::optional<std::string> reachableProgramFolder(const TFtpServer& server,
                                                  const TFtpCtrlSocket& client) {
    std::optional<std::string> program = realProgramFolder(server);
    if (!program || client.HomeRealPath.empty())
        return program;
    const std::string home = trimmed(client.HomeRealPath);
    if (below(*program, home) || below(home, *program))
        return program;
    return std::nullopt;
}

THiddenScope scopeOfReal(const TFtpServer& server, const std::string& programFolder,
                         const std::string& realFolder) {
    THiddenScope scope;
    const std::optional<std::string> rest = below(realFolder, programFolder);
    if (!rest)
        return scope;
    if (rest->empty()) {
        scope.ProgramFolder = true;
        return scope;
    }
    std::size_t end = 0;
    while (end < rest->size() && !isSeparator((*rest)[end]))
        ++end;
    THiddenScope program;
    program.ProgramFolder = true;
    scope.WithinHidden = HidesName(server, program, rest->substr(0, end));
    return scope;
}

} // namespace

bool HasCodeExtension(const TFtpString& name) {
    // What Windows loads from a program's folder (libraries, drivers, controls, manifests
    // and redirections of them) or runs from there.
    static constexpr std::array<std::string_view, 30> extensions = {
        "dll", "exe", "com", "scr", "cpl", "ocx", "sys", "drv",      "ax",    "acm",
        "efi", "mui", "tlb", "bat", "cmd", "pif", "msi", "msp",      "vbs",   "vbe",
        "js",  "jse", "wsf", "wsh", "ps1", "lnk", "hta", "manifest", "local", "config"};
    const std::size_t dot = name.rfind('.');
    if (dot == TFtpString::npos)
        return false;
    // "x.dll." or "x.dll " (which Windows would store as "x.dll") never get here: the path
    // rules refuse names that Windows would change.
    std::string_view extension = std::string_view(name).substr(dot + 1);
    for (const std::string_view code : extensions)
        if (sameNameIgnoringCase(extension, code))
            return true;
    return false;
}

bool HidesName(const TFtpServer& server, const THiddenScope& scope, const TFtpString& name) {
    // Anywhere: the server's own files (a replacing upload's before it takes its name). The
    // platform layer keeps every path and search from them by itself as well.
    if (platform::hiddenFromClients(name))
        return true;
    if (scope.WithinHidden)
        return true;
    // The program's own folder: what it runs or loads, its settings, its plugin folders.
    if (scope.ProgramFolder) {
        if (HasCodeExtension(name))
            return true;
        for (const TFtpString& own : server.ProgramFiles.Names)
            if (sameNameIgnoringCase(name, own))
                return true;
    }
    return false;
}

THiddenScope HiddenScopeOf(const TFtpServer& server, const TFtpCtrlSocket& client,
                           const TFtpString& folder) {
    const std::optional<std::string> program = reachableProgramFolder(server, client);
    if (!program)
        return {};
    const std::optional<std::string> real = platform::realLocation(folder);
    if (!real)
        return {};
    return scopeOfReal(server, *program, trimmed(*real));
}

bool IsHiddenFromClients(const TFtpServer& server, const TFtpCtrlSocket& client,
                         const TFtpString& localPath) {
    const std::optional<std::string> program = reachableProgramFolder(server, client);
    if (!program)
        return false;
    // The entry's real name where it exists (any case, a short name), else the name given.
    const std::optional<std::string> real = platform::realLocation(localPath);
    if (!real)
        return false; // names nothing here
    const std::string path = trimmed(*real);
    std::size_t cut = path.size();
    while (cut > 0 && !isSeparator(path[cut - 1]))
        --cut;
    if (cut == 0 || cut == path.size())
        return false; // a drive or file-system root
    const std::string folder = trimmed(path.substr(0, cut));
    return HidesName(server, scopeOfReal(server, *program, folder), path.substr(cut));
}

} // namespace ftp
