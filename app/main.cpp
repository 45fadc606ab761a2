// The window program: one window, its tray icon and the FTP server it owns.

#include "app/FormMain.h"
#include "app/Program.h"
#include "platform/Instance.h"
#include "platform/Machine.h"
#include "platform/TerminationSignals.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    platform::keepFreedMemoryForReuse();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessaro FTP"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tessaro FTP"));
    // The window stays alive while hidden to the tray, and a message box closing over a
    // hidden window must not end the program; the window ends it explicitly.
    QApplication::setQuitOnLastWindowClosed(false);
    // A second start shows the running copy's window instead of a second window and icon.
    if (!platform::claimFirstWindowInstance())
        return 0;

    return app::RunProgram(app::SettingsFileName(), [](app::TFormMain& FormMain) {
        // A logout, a service manager or Ctrl+C ends the program as the tray's "Close" does.
        platform::onTerminationSignal(&FormMain, [&FormMain] { FormMain.Close1Click(); });
    });
}
