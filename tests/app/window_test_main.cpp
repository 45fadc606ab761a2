// gtest entry point for the window tests: a widget application on the offscreen platform
// unless the caller chose another (e.g. xcb under Xvfb).

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window's colour adaptation writes the per-user colour table; keep it out of the
    // home folder.
    QTemporaryDir userStore;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, userStore.path());
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    // A forked child of a process with Qt's threads may hang; re-run the binary instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
