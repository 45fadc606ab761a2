// Start-up, enabling and disabling the server from the window.

#include "tests/app/WindowFixture.h"

#include "controls/VantButton.h"
#include "controls/VantCheckBox.h"
#include "controls/VantDirectoryEdit.h"
#include "controls/VantEdit.h"
#include "controls/VantPageControl.h"
#include "tests/support/EventLoop.h"
#include "tests/support/RawSocket.h"

#include <QCoreApplication>

namespace windowtest {
namespace {

const QString enableCaption = QStringLiteral("&Enable Server");
const QString disableCaption = QStringLiteral("&Disable Server");

class ServerControlTest : public WindowTest {
protected:
    // The four controls that lock while the server runs.
    std::vector<QWidget*> AccountControls() {
        return {Form().VantButtonFTPRoot, Form().VantJvDirectoryEditQX, Form().VantEditUsername,
                Form().VantEditPassword};
    }
    void ExpectDisabledState() {
        EXPECT_FALSE(Form().FtpServerQX().IsListening());
        EXPECT_EQ(Form().VantButtonStart->text(), enableCaption);
        EXPECT_EQ(Form().VantButtonStart->ImageIndex(), 0);
        EXPECT_EQ(Form().VantButtonStart2->ImageIndex(), 0);
        for (QWidget* w : AccountControls())
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    }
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
    EXPECT_TRUE(Form().Verbose());
}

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

TEST_F(ServerControlTest, StartUpPutsTheProgramFolderInTheFolderEditInBothRootModes) {
    for (int mode : {2, 3}) {
        form_ = std::make_unique<app::TFormMain>();
        Form().VantButtonFTPRoot->SetImageIndex(mode);
        Form().VantJvDirectoryEditQX->setText(QStringLiteral("C:\\stored\\elsewhere"));
        Form().show();
        ASSERT_TRUE(testsupport::pumpUntil([&] { return Form().StartupDone(); }));
        const QString dir = Form().ProgramDir();
        EXPECT_TRUE(dir.startsWith(QStringLiteral("C:\\"))) << dir.toStdString();
        EXPECT_TRUE(dir.endsWith(QLatin1Char('\\'))) << dir.toStdString();
        EXPECT_EQ(Form().VantJvDirectoryEditQX->text(), dir) << "mode " << mode;
    }
}

TEST_F(ServerControlTest, AutoEnableListensRightAfterStartUp) {
    Start({.AutoEnable = true});
    ExpectEnabledState();
    EXPECT_GT(Form().FtpServerQX().ListenPort(), 0);
    EXPECT_TRUE(Form().isVisible());
}

TEST_F(ServerControlTest, StartMinimizedHidesToTheTrayAfterEnabling) {
    Start({.AutoEnable = true, .RunMinimized = true, .TrayAvailable = true});
    ExpectEnabledState();
    EXPECT_FALSE(Form().isVisible());
}

TEST_F(ServerControlTest, StartMinimizedWithoutATrayMinimizesNormally) {
    Start({.RunMinimized = true, .TrayAvailable = false});
    EXPECT_TRUE(Form().isVisible());
    EXPECT_TRUE(Form().isMinimized());
}

TEST_F(ServerControlTest, AutoEnableOnATakenPortShowsTheErrorAndStaysDisabled) {
    testsupport::RawSocket holder;
    const int taken = holder.listenOn("0.0.0.0");
    ASSERT_GT(taken, 0);
    MessageBoxCloser closer;
    Start({.AutoEnable = true, .Port = std::to_string(taken)});
    ASSERT_EQ(closer.Texts.size(), 1);
    EXPECT_TRUE(closer.Texts[0].contains(QStringLiteral("10048"))) << closer.Texts[0].toStdString();
    ExpectDisabledState();
}

TEST_F(ServerControlTest, EnablingOnATakenPortChangesNothing) {
    Start();
    testsupport::RawSocket holder;
    const int taken = holder.listenOn("0.0.0.0");
    ASSERT_GT(taken, 0);
    Form().FtpServerQX().Port = std::to_string(taken);
    MessageBoxCloser closer;
    Form().VantButtonStart->click();
    EXPECT_EQ(closer.Texts.size(), 1);
    ExpectDisabledState();
}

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

TEST_F(ServerControlTest, DestroyingTheWindowStopsTheServerAndDisconnectsClients) {
    Start({.AutoEnable = true});
    testsupport::RawSocket client;
    ASSERT_TRUE(client.connectTo("127.0.0.1", Form().FtpServerQX().ListenPort()));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return Form().FtpServerQX().ClientCount() == 1; }));
    form_.reset();
    EXPECT_TRUE(client.waitClosed());
}

TEST_F(ServerControlTest, ProgrammaticPressDoesNothingOnADisabledButton) {
    Start();
    Form().VantButtonStart->setEnabled(false);
    Form().VantButtonStart->Click();
    EXPECT_FALSE(Form().FtpServerQX().IsListening());
}

} // namespace
} // namespace windowtest
