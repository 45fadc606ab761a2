// The tray icon's menu and gestures, and minimizing to the tray.

#include "tests/app/WindowFixture.h"

#include "app/TrayIcon.h"
#include "tests/support/EventLoop.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdlib>

namespace windowtest {
namespace {

class TrayIconTest : public WindowTest {
protected:
    // The tray icon belongs to the form and lives as long as it does.
    app::TTrayIcon& Tray() { return Form().JvTrayIcon1(); }
};

// Exactly four entries are expected, in this order: a disabled title, a separator, Show and Close.
TEST_F(TrayIconTest, MenuHoldsTitleSeparatorBoldDefaultShowAndClose) {
    Start();
    const QList<QAction*> items = Tray().Menu().actions();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Tessaro FTP"));
    EXPECT_FALSE(items[0]->isEnabled());
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->text(), QStringLiteral("Show"));
    EXPECT_TRUE(items[2]->isEnabled());
    EXPECT_TRUE(items[2]->font().bold());
    // Show is both drawn bold and set as the menu's default action.
    EXPECT_EQ(Tray().Menu().defaultAction(), items[2]);
    EXPECT_EQ(items[3]->text(), QStringLiteral("Close"));
    EXPECT_TRUE(items[3]->isEnabled());
    EXPECT_FALSE(items[3]->font().bold());
}

TEST_F(TrayIconTest, HintIsTheWindowCaption) {
    Start();
    EXPECT_TRUE(Form().windowTitle().startsWith(QStringLiteral("Tessaro FTP   IP:")));
    // The tray's hint and the application display name are both expected to match the window
    // caption exactly.
    EXPECT_EQ(Tray().Hint(), Form().windowTitle());
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), Form().windowTitle());
}

TEST_F(TrayIconTest, ShowBringsTheHiddenWindowBack) {
    // Overrides the offscreen platform's missing tray, since hiding to the tray needs one.
    Start({.TrayAvailable = true});
    Form().HideToTray();
    ASSERT_FALSE(Form().isVisible());
    Tray().ShowItem().trigger();
    EXPECT_TRUE(Form().isVisible());
    EXPECT_FALSE(Form().isMinimized());
}

TEST_F(TrayIconTest, SingleClickHidesOnlyAfterTheDoubleClickTime) {
    Start({.TrayAvailable = true});
    QElapsedTimer clock;
    clock.start();
    Tray().Activate(QSystemTrayIcon::Trigger);
    // The hide is delayed, so right after the click the window is still shown.
    EXPECT_TRUE(Form().isVisible());
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !Form().isVisible(); }));
#ifdef _WIN32
    // Windows' timers count whole milliseconds.
    EXPECT_GE(clock.elapsed(), QApplication::doubleClickInterval() - 1);
#else
    // The elapsed time proves the hide waited the full double-click interval, leaving room for a
    // second click.
    EXPECT_GE(clock.elapsed(), QApplication::doubleClickInterval());
#endif
}

TEST_F(TrayIconTest, DoubleClickShowsAndCancelsItsFirstClick) {
    Start({.TrayAvailable = true});
    Form().HideToTray();
    Tray().Activate(QSystemTrayIcon::Trigger);
    // The double click follows a pending single click and must both show the window and cancel
    // that hide.
    Tray().Activate(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(Form().isVisible());
    // The first click of the pair must not hide the window afterwards.
    QElapsedTimer clock;
    clock.start();
    // Pumps events until 100 ms past the double-click interval, capped at 1000 ms past it. The
    // result is not checked, because only the final visibility matters.
    testsupport::pumpUntil(
        [&] { return clock.elapsed() > QApplication::doubleClickInterval() + 100; },
        QApplication::doubleClickInterval() + 1000);
    EXPECT_TRUE(Form().isVisible());
}

TEST_F(TrayIconTest, MinimizingHidesToTheTray) {
    Start({.TrayAvailable = true});
    Form().showMinimized();
    // With a tray, minimizing ends with the window hidden rather than minimized.
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !Form().isVisible(); }));
}

TEST_F(TrayIconTest, WithoutATrayMinimizingKeepsTheWindow) {
    Start({.TrayAvailable = false});
    Form().showMinimized();
    // Runs the pending events once, so the minimize has been handled before visibility is checked.
    testsupport::pumpPending();
    EXPECT_TRUE(Form().isVisible());
    EXPECT_TRUE(Form().isMinimized());
    Tray().Activate(QSystemTrayIcon::Trigger); // no tray: a click cannot hide it for good
    QElapsedTimer clock;
    clock.start();
    // Waits past the single-click delay so that any delayed hide would already have run.
    testsupport::pumpUntil(
        [&] { return clock.elapsed() > QApplication::doubleClickInterval() + 100; },
        QApplication::doubleClickInterval() + 1000);
    EXPECT_TRUE(Form().isVisible());
}

TEST_F(TrayIconTest, CloseEndsTheMessageLoopWithCodeZero) {
    // AutoEnable makes the start-up step start the server, so Close has a listening server to
    // stop.
    Start({.AutoEnable = true});
    ASSERT_TRUE(Form().FtpServerQX().IsListening());
    // Ending the message loop ends every later loop of the process too, so it runs in a
    // child process of its own.
    EXPECT_EXIT(
        {
            QTimer::singleShot(0, [this] { Tray().CloseItem().trigger(); });
            const int rc = QApplication::exec();
            form_.reset(); // the window's destruction stops the server
            std::_Exit(rc == 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace windowtest
