// gtest entry point for the window on a real X desktop: Xvfb with openbox, started here
// before the application connects. Without them the tests skip and say why.

#include "tests/app/XDesktop.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

// On an X desktop Qt talks to the session's D-Bus, whose library keeps a buffer it never
// frees; that is not this program's leak.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    desktoptest::XDesktop desktop;
    const std::string reason = desktop.Start(1024, 768);
    desktoptest::SetNoDesktopReason(reason);
    // The platform is chosen here, whatever the caller's environment says.
    qputenv("QT_QPA_PLATFORM", reason.empty() ? "xcb" : "offscreen");
    if (!reason.empty())
        std::cout << "No X desktop: " << reason << '\n';

    int rc = 0;
    {
        QTemporaryDir userStore;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, userStore.path());
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    return rc;
}
