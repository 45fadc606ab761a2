// Start-up, enabling and disabling the server from the window.

#include "tests/app/WindowFixture.h"

#include "app/LocalPath.h"

#include "controls/VantButton.h"
#include "controls/VantCheckBox.h"
#include "controls/VantDirectoryEdit.h"
#include "controls/VantEdit.h"
#include "controls/VantPageControl.h"
#include "controls/VantRichEdit.h"
#include "tests/support/EventLoop.h"
#include "tests/support/RawSocket.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

namespace windowtest {
namespace {

// The & marks the mnemonic letter, so it is part of the expected caption text.
const QString enableCaption = QStringLiteral("&Enable Server");
const QString disableCaption = QStringLiteral("&Disable Server");

// Shared checks for the two states the start buttons switch between.
class ServerControlTest : public WindowTest {
protected:
    // The four controls that lock while the server runs.
    std::vector<QWidget*> AccountControls() {
        return {Form().VantButtonFTPRoot, Form().VantJvDirectoryEditQX, Form().VantEditUsername,
                Form().VantEditPassword};
    }
    // Disabled: not listening, the enable caption, image 0 on both buttons, and every account
    // control editable.
    void ExpectDisabledState() {
        EXPECT_FALSE(Form().FtpServerQX().IsListening());
        EXPECT_EQ(Form().VantButtonStart->text(), enableCaption);
        EXPECT_EQ(Form().VantButtonStart->ImageIndex(), 0);
        EXPECT_EQ(Form().VantButtonStart2->ImageIndex(), 0);
        for (QWidget* w : AccountControls())
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    }
    // Enabled: listening, the disable caption, image 1 on both buttons, and the account controls
    // locked.
    void ExpectEnabledState() {
        EXPECT_TRUE(Form().FtpServerQX().IsListening());
        EXPECT_EQ(Form().VantButtonStart->text(), disableCaption);
        EXPECT_EQ(Form().VantButtonStart->ImageIndex(), 1);
        EXPECT_EQ(Form().VantButtonStart2->ImageIndex(), 1);
        for (QWidget* w : AccountControls())
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        // The start-up options stay editable.
        EXPECT_TRUE(Form().VantCheckBoxAutoEnable->isEnabled());
        EXPECT_TRUE(Form().VantCheckBoxRunMinimized->isEnabled());
    }
};

TEST_F(ServerControlTest, StartUpWithoutAutoEnableLeavesTheServerDisabled) {
    Start();
    ExpectDisabledState();
    EXPECT_EQ(Form().VantJvPageControl1->currentWidget(), Form().TabSheetMain);
    EXPECT_TRUE(Form().isVisible());
    // Verbose logging is on after a plain start.
    EXPECT_TRUE(Form().Verbose());
}

// The form is built and shown by hand rather than through Start(), so the currentChanged handler
// is connected before start-up switches pages. The recorded order must be the log page once, then
// the main page.
TEST_F(ServerControlTest, StartUpShowsTheLogPageOnceThenTheServerPage) {
    form_ = std::make_unique<app::TFormMain>();
    std::vector<QWidget*> pages;
    QObject::connect(Form().VantJvPageControl1, &QTabWidget::currentChanged,
                     Form().VantJvPageControl1,
                     [&] { pages.push_back(Form().VantJvPageControl1->currentWidget()); });
    Form().show();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return Form().StartupDone(); }));
    EXPECT_EQ(pages, (std::vector<QWidget*>{Form().TabSheetLog, Form().TabSheetMain}));
}

// Three rows, one per case. Mode 2 replaces the stored folder with the program folder. Mode 3
// keeps a stored folder. Mode 3 with no stored folder offers the Shows subfolder and creates it.
TEST_F(ServerControlTest, StartUpServesTheProgramFolderInPortableModeAndKeepsTheChosenOne) {
    const QString chosen = QStringLiteral("C:\\stored\\elsewhere");
    struct Row {
        int mode;
        QString restored; // the folder text the settings gave
        bool programDir;  // else the restored text stays
    };
    // At first start the program's "Shows" folder is offered (made then), not the program's
    // folder itself, which a client could otherwise plant code in.
    const Row rows[] = {{2, chosen, true}, {3, chosen, false}, {3, QString(), true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << row.mode << " '" << row.restored.toStdString() << "'");
        // A new form for each row. Assigning form_ destroys the previous one first.
        form_ = std::make_unique<app::TFormMain>();
        Form().VantButtonFTPRoot->SetImageIndex(row.mode);
        Form().VantJvDirectoryEditQX->setText(row.restored);
        Form().show();
        ASSERT_TRUE(testsupport::pumpUntil([&] { return Form().StartupDone(); }));
        const QString dir = Form().ProgramDir();
        // A drive letter: C: on Linux, where the program lies on Windows.
        EXPECT_TRUE(dir.size() > 3 && dir[0].isLetter() && dir.mid(1, 2) == QStringLiteral(":\\"))
            << dir.toStdString();
        EXPECT_TRUE(dir.endsWith(QLatin1Char('\\'))) << dir.toStdString();
        // For a program folder of, say, "C:\prog\", mode 3 offers "C:\prog\Shows\".
        const QString offered = row.mode == 2 ? dir : dir + QStringLiteral("Shows\\");
        EXPECT_EQ(Form().VantJvDirectoryEditQX->text(), row.programDir ? offered : row.restored);
        if (row.restored.isEmpty()) {
            EXPECT_TRUE(Form().RootFolderExists());
        }
    }
}

// Three cases, each pressing a button and each expecting one "not exists" box and the disabled
// state: an empty folder on the first button, a missing folder on the first, and a missing folder
// on the Settings page's button.
TEST_F(ServerControlTest, EnableNeverStartsWithoutAnExistingFolder) {
    QTemporaryDir dir;
    const QString missing = app::ToLocalPath(QDir(dir.path()).filePath(QStringLiteral("gone")));
    struct Row {
        QString folder;
        bool second; // pressed on the Settings page
    };
    const Row rows[] = {{QString(), false}, {missing, false}, {missing, true}};
    Start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder.toStdString());
        Form().VantJvDirectoryEditQX->setText(row.folder);
        // A new closer for each row, so Texts holds only the boxes from this press.
        MessageBoxCloser closer;
        (row.second ? Form().VantButtonStart2 : Form().VantButtonStart)->click();
        EXPECT_EQ(closer.Texts, QStringList{QStringLiteral("Directory \"") + row.folder +
                                            QStringLiteral("\" not exists!")});
        ExpectDisabledState();
    }
}

// A share would pass for a folder and leave every session without one: the folder check
// says what to do instead, and the server does not start.
TEST_F(ServerControlTest, AShareNameIsRefusedAtTheFolderCheck) {
    // Both the backslash form and the slash form of a share are refused with the same advice.
    Start();
    for (const QString& share : {QStringLiteral("\\\\nas\\shows"), QStringLiteral("//nas/shows")}) {
        Form().VantJvDirectoryEditQX->setText(share);
        MessageBoxCloser closer;
        Form().VantButtonStart->click();
        EXPECT_EQ(closer.Texts,
                  QStringList{QStringLiteral("Directory \"") + share +
                              QStringLiteral("\" is a network share, which clients cannot be given "
                                             "as their folder: connect it as a network drive "
                                             "(Z:, say) and choose that drive's folder.")});
        ExpectDisabledState();
    }
}

// At start-up a stored folder that is gone stays in the edit and is not replaced by a default.
// Auto-enable then fails with one box and the server stays disabled.
TEST_F(ServerControlTest, AutoEnableWithAStoredFolderThatIsGoneStaysDisabled) {
    QTemporaryDir dir;
    const QString missing = app::ToLocalPath(QDir(dir.path()).filePath(QStringLiteral("gone")));
    MessageBoxCloser closer;
    form_ = std::make_unique<app::TFormMain>();
    // Port "0" leaves the choice of port to the system.
    Form().FtpServerQX().Port = "0";
    Form().VantJvDirectoryEditQX->setText(missing);
    Form().VantCheckBoxAutoEnable->setChecked(true);
    Form().show();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return Form().StartupDone(); }));
    EXPECT_EQ(Form().VantJvDirectoryEditQX->text(), missing);
    EXPECT_EQ(closer.Texts, QStringList{QStringLiteral("Directory \"") + missing +
                                        QStringLiteral("\" not exists!")});
    ExpectDisabledState();
}

TEST_F(ServerControlTest, AutoEnableListensRightAfterStartUp) {
    // Start takes designated options, and fields left out keep their defaults.
    Start({.AutoEnable = true});
    ExpectEnabledState();
    EXPECT_GT(Form().FtpServerQX().ListenPort(), 0);
    EXPECT_TRUE(Form().isVisible());
}

TEST_F(ServerControlTest, StartMinimizedHidesToTheTrayAfterEnabling) {
    // With a tray, minimized start-up hides the window only after the server is enabled.
    Start({.AutoEnable = true, .RunMinimized = true, .TrayAvailable = true});
    ExpectEnabledState();
    EXPECT_FALSE(Form().isVisible());
}

// Without a tray the window stays visible and is only minimized.
TEST_F(ServerControlTest, StartMinimizedWithoutATrayMinimizesNormally) {
    Start({.RunMinimized = true, .TrayAvailable = false});
    EXPECT_TRUE(Form().isVisible());
    EXPECT_TRUE(Form().isMinimized());
}

// RawSocket takes a port on every address first, so the server's listen on that port has to fail.
TEST_F(ServerControlTest, AutoEnableOnATakenPortShowsTheErrorAndStaysDisabled) {
    testsupport::RawSocket holder;
    const int taken = holder.listenOn("0.0.0.0");
    ASSERT_GT(taken, 0);
    MessageBoxCloser closer;
    Start({.AutoEnable = true, .Port = std::to_string(taken)});
    // Only one box, whose text names the taken port.
    ASSERT_EQ(closer.Texts.size(), 1);
    EXPECT_EQ(closer.Texts[0], QStringLiteral("Port %1 is in use by another program; close that "
                                              "program, or choose another port.")
                                   .arg(taken));
    ExpectDisabledState();
}

// The failed bind leaves the state unchanged. The box text becomes the last log line, in black,
// directly after the socket's own bind error.
TEST_F(ServerControlTest, EnablingOnATakenPortChangesNothingAndLogsTheCause) {
    Start();
    testsupport::RawSocket holder;
    const int taken = holder.listenOn("0.0.0.0");
    ASSERT_GT(taken, 0);
    Form().FtpServerQX().Port = std::to_string(taken);
    MessageBoxCloser closer;
    Form().VantButtonStart->click();
    ASSERT_EQ(closer.Texts.size(), 1);
    ExpectDisabledState();
    // The box's text stays in the log, in black, and is the last line, after the socket's
    // own: no hint for a port that is merely in use.
    const QStringList lines = LogLines();
    const int line = FindLine(closer.Texts[0]);
    ASSERT_GE(line, 0) << lines.join(u'\n').toStdString();
    EXPECT_EQ(line, lines.size() - 1);
    EXPECT_EQ(Form().VantJvRichEditLog->LineColor(line), QColor(0, 0, 0));
    EXPECT_EQ(FindLine(QStringLiteral("Bind: Address already in use (#10048)")), line - 1);
}

// VantButtonStart2's caption stays "&Enable Server" after every press, yet each press of either
// button flips the state. So the toggle follows VantButtonStart's caption, not the caption of the
// button pressed.
TEST_F(ServerControlTest, BothButtonsToggleByTheFirstButtonsCaption) {
    Start();
    // Each row: the button pressed, then the state expected.
    struct Press {
        controls::TVantButton* button;
        bool enabledAfter;
    };
    const std::vector<Press> presses = {
        {Form().VantButtonStart2, true}, {Form().VantButtonStart2, false},
        {Form().VantButtonStart, true},  {Form().VantButtonStart2, false},
        {Form().VantButtonStart2, true}, {Form().VantButtonStart, false},
    };
    for (const Press& p : presses) {
        p.button->click();
        if (p.enabledAfter)
            ExpectEnabledState();
        else
            ExpectDisabledState();
        EXPECT_EQ(Form().VantButtonStart2->text(), enableCaption);
    }
}

// Waiting until both clients are counted makes sure both sessions exist before disabling, so the
// test checks that every session is closed.
TEST_F(ServerControlTest, DisablingDisconnectsEveryClient) {
    Start({.AutoEnable = true});
    testsupport::RawSocket a;
    testsupport::RawSocket b;
    const int port = Form().FtpServerQX().ListenPort();
    ASSERT_TRUE(a.connectTo("127.0.0.1", port));
    ASSERT_TRUE(b.connectTo("127.0.0.1", port));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return Form().FtpServerQX().ClientCount() == 2; }));
    Form().VantButtonStart->click();
    ExpectDisabledState();
    EXPECT_TRUE(a.waitClosed());
    EXPECT_TRUE(b.waitClosed());
}

// Destroying the form must also close the open session; the client sees its connection closed.
TEST_F(ServerControlTest, DestroyingTheWindowStopsTheServerAndDisconnectsClients) {
    Start({.AutoEnable = true});
    testsupport::RawSocket client;
    ASSERT_TRUE(client.connectTo("127.0.0.1", Form().FtpServerQX().ListenPort()));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return Form().FtpServerQX().ClientCount() == 1; }));
    form_.reset();
    EXPECT_TRUE(client.waitClosed());
}

// Click() is the code-level press. On a disabled button it must not start the server, unlike a
// call that would skip the enabled check.
TEST_F(ServerControlTest, ProgrammaticPressDoesNothingOnADisabledButton) {
    Start();
    Form().VantButtonStart->setEnabled(false);
    Form().VantButtonStart->Click();
    EXPECT_FALSE(Form().FtpServerQX().IsListening());
}

} // namespace
} // namespace windowtest
