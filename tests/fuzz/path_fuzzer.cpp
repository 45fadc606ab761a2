// Fuzzes the directory rules, CWD/CDUP and BuildFilePath of a session confined to its home
// (ftpsCdupHome). The input's first byte picks a home; every further line is one step:
//   "c<path>"  CWD <path>          "u"        CDUP
//   "b<name>"  BuildFilePath       "s<path>"  assign the directory (rules only, no confinement)
//   "h"        back to the home    any other  CWD with the whole line
// "s" leaves the session wherever the rules put it, outside the home too, so that the steps
// after it start from there; its path gets the slash conversion that every caller applies
// (the rules and the dot-name resolution know only the backslash as a separator).
// Asserted: every directory CWD/CDUP leave and every path BuildFilePath returns lies in the
// home (ASCII case ignored), and so does the native path it names, once its "." and ".."
// are resolved (case counts there: this file system's names are case-sensitive); a name
// rooted at "/" without a drive and without dot names is never refused (it lies in the
// home); and no exception other than FtpServerException leaves the rules or the path builder.

#include "FuzzSupport.h"

#include "ftp/commands/PathModel.h"
#include "ftp/core/FtpServer.h"
#include "platform/LocalPath.h"

#include <QDir>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

using namespace ftp;
using fuzzsupport::Fail;
using fuzzsupport::WithinHome;

namespace {

// Homes as the hosts set them: the drive root, plain and nested folders, blanks, UTF-8 bytes,
// upper case, a lower-case drive.
const char* const Homes[] = {
    "C:\\",       "C:\\ftp\\", "C:\\Shows\\Main Stage\\", "C:\\srv\\\xC3\xA9t\xC3\xA9\\a\\",
    "c:\\data\\", "D:\\x\\",
};

struct Fixture {
    Fixture() {
        fuzzsupport::EnsureApplication();
        server = std::make_unique<TFtpServer>();
        client = std::make_unique<TFtpCtrlSocket>(server->reactor());
        client->Options.insert(ftpsCdupHome);
        client->FtpState = ftpcReady;
    }
    std::unique_ptr<TFtpServer> server;
    std::unique_ptr<TFtpCtrlSocket> client;
};

// Only the engine's own exception type may leave the rules and the path builder.
template <typename F> void OnlyEngineExceptions(const char* what, const std::string& arg, F f) {
    try {
        f();
    } catch (const FtpServerException&) {
    } catch (const std::exception& e) {
        Fail(what, arg + "] raised [" + e.what());
    }
}

// The native path a local path names stays below the native home, after the file system
// would resolve its "." and ".." names. Paths that name nothing here pass.
void CheckNative(const std::string& path, const std::string& home) {
    const auto native = platform::toNativePath(path);
    const auto nativeHome = platform::toNativePath(home);
    if (!native || !nativeHome)
        return;
    const QString clean = QDir::cleanPath(QString::fromStdString(*native)) + "/";
    QString prefix = QDir::cleanPath(QString::fromStdString(*nativeHome));
    if (!prefix.endsWith('/'))
        prefix += '/';
    if (!clean.startsWith(prefix))
        Fail("native path left the home", *native);
}

void ChangeDirectory(Fixture& fx, const std::string& home, std::string params, bool cdup) {
    TFtpCtrlSocket& client = *fx.client;
    if (!cdup) {
        // The handler turns every exception into a reply, so the rules are also run bare.
        const std::string arg = Trim(SlashesToBackslashes(params));
        OnlyEngineExceptions("ApplyDirectoryRules", arg, [&] {
            ResolveDotNames(ApplyDirectoryRules(client.Directory(), arg));
        });
    }
    TFtpString keyword = cdup ? "CDUP" : "CWD";
    TFtpString answer;
    if (cdup)
        fx.server->CommandCDUP(client, keyword, params, answer);
    else
        fx.server->CommandCWD(client, keyword, params, answer);
    if (answer.compare(0, 3, "250") == 0 && !WithinHome(client.Directory(), home))
        Fail("CWD left the home", client.Directory() + "] after [" + params);
    if (answer.compare(0, 3, "250") == 0)
        CheckNative(client.Directory(), home);
}

// A name rooted at "/" without a drive, free of "." and ".." names: clients see "/" as the
// home, so such a name always lies in it and is never refused.
bool PlainRootedName(const std::string& name) {
    const std::string path = SlashesToBackslashes(name);
    if (path.empty() || path[0] != '\\' || IsNetworkPath(path) ||
        path.find(':') != std::string::npos)
        return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string segment = path.substr(start, end - start);
        if (segment == "." || segment == "..")
            return false;
        start = end + 1;
    }
    return true;
}

void BuildPath(Fixture& fx, const std::string& home, const std::string& name) {
    bool built = false;
    OnlyEngineExceptions("BuildFilePath", name, [&] {
        const TFtpString path = fx.server->BuildFilePath(*fx.client, fx.client->Directory(), name);
        built = true;
        if (!WithinHome(path, home))
            Fail("BuildFilePath left the home", path + "] from [" + name);
        CheckNative(path, home);
    });
    if (!built && PlainRootedName(name))
        Fail("BuildFilePath refused a name rooted in the home", name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static Fixture fx;
    if (size == 0)
        return 0;
    const std::string home = Homes[data[0] % (sizeof Homes / sizeof Homes[0])];
    TFtpCtrlSocket& client = *fx.client;
    client.HomeDir = home;
    client.RestoreDirectory(home); // as after login

    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t pos = 0;
    while (pos <= input.size()) {
        std::size_t end = input.find('\n', pos);
        if (end == std::string::npos)
            end = input.size();
        const std::string line = input.substr(pos, end - pos);
        pos = end + 1;
        const char op = line.empty() ? '\0' : line[0];
        const std::string arg = line.empty() ? line : line.substr(1);
        switch (op) {
        case 'c':
            ChangeDirectory(fx, home, arg, false);
            break;
        case 'u':
            ChangeDirectory(fx, home, arg, true);
            break;
        case 'b':
            BuildPath(fx, home, arg);
            break;
        case 's':
            OnlyEngineExceptions("SetDirectory", arg,
                                 [&] { client.SetDirectory(SlashesToBackslashes(arg)); });
            break;
        case 'h':
            client.RestoreDirectory(home);
            break;
        default:
            ChangeDirectory(fx, home, line, false);
            break;
        }
    }
    return 0;
}
