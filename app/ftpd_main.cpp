// tessaro-ftpd: the FTP engine without the window, for headless machines, tests and
// benchmarks. It behaves like the window program's server and prints its log entries.

#include "app/ConsoleOptions.h"
#include "app/ServerEvents.h"
#include "app/StartFailure.h"
#include "platform/Instance.h"
#include "platform/LocalPath.h"
#include "platform/LocalTime.h"
#include "platform/Machine.h"
#include "platform/TerminationSignals.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <iostream>

namespace {

// The local time as "yyyy-MM-dd hh:mm:ss.zzz". The system's own conversion, which reads the
// zone once, rather than QDateTime's, which looks at the zone file again for every entry.
std::string localStamp() {
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    const platform::CivilTime t = platform::localCivilTime(ms / 1000);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, static_cast<int>(ms % 1000));
    return stamp;
}

// Entries go out when the event loop is about to wait (see main), so that a busy turn writes
// its entries together; on a terminal each line still goes out as it ends.
void printEntry(const std::string& text, app::LogColour) {
    std::cout << localStamp() << ' ' << text << '\n';
}

} // namespace

int main(int argc, char** argv) {
    platform::keepFreedMemoryForReuse();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName("Tessaro FTP");

    platform::useUtf8Console();

    // The engine's texts are UTF-8. On Windows argv is in the ANSI code page, which cannot
    // hold every folder name; Qt reads the command line through the wide API there.
#ifdef _WIN32
    std::vector<std::string> args;
    for (const QString& arg : QCoreApplication::arguments().mid(1))
        args.push_back(arg.toStdString());
#else
    std::vector<std::string> args(argv + 1, argv + argc);
#endif
    std::string error;
    const auto options = app::ParseConsoleOptions(args, error);
    if (!options) {
        std::cerr << "tessaro-ftpd: " << error << "\n\n" << app::ConsoleUsage();
        return 2;
    }
    if (options->Help) {
        std::cout << app::ConsoleUsage();
        return 0;
    }
    const QString root =
        options->Root.empty() ? QDir::currentPath() : QString::fromStdString(options->Root);
    const QFileInfo rootInfo(root);
    if (!rootInfo.isDir()) {
        std::cerr << "tessaro-ftpd: root folder '" << root.toStdString()
                  << "' does not exist or is not a folder\n";
        return 2;
    }
    const std::string rootFolder =
        platform::toLocalPath(rootInfo.canonicalFilePath().toStdString());
    if (const std::optional<std::string> problem = app::RootFolderProblem(rootFolder)) {
        std::cerr << "tessaro-ftpd: root folder '" << root.toStdString() << "' " << *problem
                  << '\n';
        return 2;
    }

    ftp::TFtpServer server;
    app::ApplyHostConfiguration(server);
    server.Addr = options->Addr;
    server.Port = options->Port;
    server.MaxClients = options->MaxClients;
    server.PasvIpAddr = options->PasvAddr;
    try {
        server.SetPasvPortRangeSize(0);
        server.SetPasvPortRangeStart(options->PasvRangeStart);
        server.SetPasvPortRangeSize(options->PasvRangeSize);
    } catch (const std::exception& e) {
        std::cerr << "tessaro-ftpd: " << e.what() << '\n';
        return 2;
    }

    const app::Account account{options->User, options->Password, rootFolder};
    app::ServerEvents events(server, printEntry, [account] { return account; });

    try {
        server.Start();
    } catch (const std::exception& e) {
        std::cerr << "tessaro-ftpd: cannot listen on " << options->Addr << ':' << options->Port
                  << ": " << app::StartFailureText(e.what(), server.Port) << '\n';
        return 1;
    }
    // An IPv6 address in brackets, so that the port after it reads as the port.
    const bool v6 = options->Addr.find(':') != std::string::npos;
    const std::string shown = v6 ? "[" + options->Addr + "]" : options->Addr;
    printEntry("Listening on " + shown + ":" + std::to_string(server.ListenPort()),
               app::LogColour::Black);

    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     [] { std::cout.flush(); });
    platform::onTerminationSignal(&application, [&server] {
        server.Stop();
        server.DisconnectAll();
        QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}
