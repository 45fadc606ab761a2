// Where the window comes back after a restart, on a real X desktop where a window manager
// frames and places the window.

#include "tests/app/XDesktop.h"

#include "app/FormMain.h"
#include "app/FormMainSettings.h"
#include "app/IniFile.h"
#include "app/Program.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

struct ProgramRun {
    QRect client; // where the window was once framed
    QRect frame;  // with the window manager's frame
    bool framed = false;
    QString stored; // the NormPos key afterwards
};

class DesktopWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktoptest::NoDesktopReason().empty())
            GTEST_SKIP() << "no X desktop: " << desktoptest::NoDesktopReason();
    }
    QString iniPath() const { return dir_.filePath(QStringLiteral("Tessaroftp.INI")); }
    static int ppi() { return qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch()); }
    void writeIni(const QByteArray& formMain) {
        QFile f(iniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[FormMain]\r\nPixelsPerInch=" + QByteArray::number(ppi()) + "\r\n" + formMain);
    }
    // One run of the program: once the window manager has framed the window (or a deadline
    // has passed), the tray menu's "Close" ends it.
    ProgramRun runOnce() {
        ProgramRun run;
        const int rc = app::RunProgram(iniPath(), [&run](app::TFormMain& form) {
            form.FtpServerQX().Port = "0";
            auto* poll = new QTimer(&form);
            const QDeadlineTimer deadline(10000);
            QObject::connect(poll, &QTimer::timeout, &form, [&form, &run, poll, deadline] {
                // Mapped by the window manager, inside its frame.
                const QWindow* window = form.windowHandle();
                run.framed = form.StartupDone() && window != nullptr && window->isExposed() &&
                             !window->frameMargins().isNull();
                if (!run.framed && !deadline.hasExpired())
                    return;
                poll->stop();
                run.client = form.geometry();
                run.frame = form.frameGeometry();
                form.Close1Click();
            });
            poll->start(10);
        });
        EXPECT_EQ(rc, 0);
        run.stored = app::TIniFile(iniPath())
                         .Value(app::FormMainSection, QStringLiteral("NormPos"))
                         .value_or(QString());
        return run;
    }

    QTemporaryDir dir_;
};

TEST_F(DesktopWindowTest, AMovedPositionSurvivesFiveRestartsUnchanged) {
    writeIni("NormPos=200,150,685,378\r\n");
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(testing::Message() << "run " << i + 1);
        const ProgramRun run = runOnce();
        ASSERT_TRUE(run.framed);
        EXPECT_EQ(run.client, QRect(200, 150, 485, 228));
        EXPECT_EQ(run.stored.toStdString(), "200,150,685,378");
    }
}

TEST_F(DesktopWindowTest, APositionFromALargerScreenComesBackOnScreen) {
    // Stored on a screen of 2560 by 1440, near its lower right corner.
    writeIni("NormPos(2560x1440)=2000,1150,2485,1378\r\nNormPos=2000,1150,2485,1378\r\n");
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const ProgramRun run = runOnce();
    ASSERT_TRUE(run.framed);
    EXPECT_TRUE(screen.contains(run.frame)) << "frame " << run.frame.x() << "," << run.frame.y();
    const QRect placed = run.client;
    EXPECT_EQ(run.stored.toStdString(), QStringLiteral("%1,%2,%3,%4")
                                            .arg(placed.left())
                                            .arg(placed.top())
                                            .arg(placed.left() + placed.width())
                                            .arg(placed.top() + placed.height())
                                            .toStdString());
    // And there it stays.
    const ProgramRun again = runOnce();
    EXPECT_TRUE(again.framed);
    EXPECT_EQ(again.client, placed);
}

} // namespace
