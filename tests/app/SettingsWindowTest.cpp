// The real main window over a settings file in a temporary folder: restore at the first
// showing, save at the end, the FTP Root button and the folder check.

#include "app/LocalPath.h"
#include "tests/app/WindowFixture.h"

#include "app/FormMain.h"
#include "app/IniFile.h"
#include "controls/VantButton.h"
#include "controls/VantCheckBox.h"
#include "controls/VantDirectoryEdit.h"
#include "controls/VantEdit.h"
#include "controls/VantPageControl.h"
#include "controls/VantSetColor.h"
#include "tests/support/EventLoop.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using testsupport::pumpUntil;

// Each test gets its own temporary folder holding Tessaroftp.INI; start() builds a TIniFile over
// that path and the window over the TIniFile, and end() tears them down in the order the program
// does. Tests that never call end() leave the file as they wrote it, because TearDown only drops
// the window.
class SettingsWindowTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The window goes first, then the queued events are handled, so nothing it left behind
        // runs into the next test. If end() already reset the window, this reset does nothing.
        form_.reset();
        testsupport::pumpPending();
    }
    QString iniPath() const { return dir_.filePath(QStringLiteral("Tessaroftp.INI")); }
    // An ASSERT in a void helper returns only from the helper, so a failed open here does not stop
    // the calling test.
    void writeIni(const QByteArray& content) {
        QFile f(iniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // Returns an empty array when the file is missing or cannot be opened, so content checks fail
    // instead of crashing.
    QByteArray readIni() const {
        QFile f(iniPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Creates the window over the file and runs it through its start-up step.
    void start() {
        ini_ = std::make_unique<app::TIniFile>(iniPath());
        form_ = std::make_unique<app::TFormMain>(*ini_);
        // Overrides the port the constructor took from the file, or its "ftp" default (see
        // ConfiguredPortReplacesPort21).
        form_->FtpServerQX().Port = "0";
        form_->show();
        // Waits until the window reports its start-up step as done, or until pumpUntil gives up.
        ASSERT_TRUE(pumpUntil([this] { return form_->StartupDone(); }));
    }
    // The end of the program: the window goes, then the file is written.
    void end() {
        // Destroying the window before UpdateFile lets the file on disk hold what the window
        // stored while closing.
        form_.reset();
        ini_->UpdateFile();
    }
    app::TFormMain& form() { return *form_; }
    // Returns whether the window became active. A message box takes the activation, so tests call
    // this before they check focus again.
    bool activate() {
        form_->activateWindow();
        return pumpUntil([this] { return form_->isActiveWindow(); });
    }

    // Members are destroyed in reverse order: form_ before ini_, which it refers to, and the
    // folder last.
    QTemporaryDir dir_;
    std::unique_ptr<app::TIniFile> ini_;
    std::unique_ptr<app::TFormMain> form_;
};

TEST_F(SettingsWindowTest, WithoutFileTheDesignedValuesStayAndTheEndWritesAllKeys) {
    start();
    EXPECT_EQ(form().VantEditUsername->text(), "QX");
    EXPECT_EQ(form().VantEditPassword->text(), "zq");
    EXPECT_FALSE(form().VantCheckBoxAutoEnable->isChecked());
    EXPECT_FALSE(form().VantCheckBoxRunMinimized->isChecked());
    EXPECT_EQ(form().VantButtonFTPRoot->ImageIndex(), 3);
    // With no stored NormPos, the window keeps its designed top-left corner.
    EXPECT_EQ(form().geometry().topLeft(), QPoint(505, 289));
    end();

    QStringList keys;
    // Lines without '=' are skipped, such as "[FormMain]" and blank lines. The key names are kept
    // in file order.
    for (const QByteArray& line : readIni().split('\n'))
        if (line.contains('='))
            keys << QString::fromLatin1(line.left(line.indexOf('=')));
    const QSize screen = QGuiApplication::primaryScreen()->size();
    // The position keys are also written with the screen size as a suffix: a 1920x1080 screen
    // gives "NormPos(1920x1080)".
    const QString size = QStringLiteral("(%1x%2)").arg(screen.width()).arg(screen.height());
    EXPECT_EQ(keys,
              QStringList({"FormVersion", "Flags", "PixelsPerInch", "MinMaxPos" + size, "MinMaxPos",
                           "NormPos" + size, "NormPos", "VantCheckBoxAutoEnable_Checked",
                           "VantCheckBoxRunMinimized_Checked", "VantEditPassword_Text",
                           "VantEditUsername_Text", "VantButtonFTPRoot_ImageIndex",
                           "VantJvDirectoryEditQX_Text"}));
    // Both the section header and the first key are expected with CRLF line ends.
    EXPECT_TRUE(readIni().startsWith("[FormMain]\r\nFormVersion=0\r\n"));
}

TEST_F(SettingsWindowTest, StoredValuesShowAtTheFirstShowing) {
    // PixelsPerInch is stored as the primary screen's logical DPI, rounded: 96.0 gives 96.
    const int ppi = qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch());
    // "yes" has to count as checked, and " secret " has to come back trimmed to "secret".
    writeIni("[FormMain]\r\nPixelsPerInch=" + QByteArray::number(ppi) +
             "\r\nNormPos=120,80,605,308\r\nVantCheckBoxRunMinimized_Checked=yes\r\n"
             "VantEditPassword_Text= secret \r\nVantEditUsername_Text=console\r\n"
             "VantButtonFTPRoot_ImageIndex=2\r\n");
    start();
    // The stored rectangle is the client area's.
    EXPECT_EQ(form().geometry().topLeft(), QPoint(120, 80));
    EXPECT_TRUE(form().VantCheckBoxRunMinimized->isChecked());
    EXPECT_EQ(form().VantEditPassword->text(), "secret");
    EXPECT_EQ(form().VantEditUsername->text(), "console");
    EXPECT_EQ(form().VantButtonFTPRoot->ImageIndex(), 2);
    // The start-up step serves the program folder in mode 2.
    EXPECT_EQ(form().VantJvDirectoryEditQX->text(), form().ProgramDir());
    end();
    // The checked state read from "yes" is written back as "TRUE".
    EXPECT_TRUE(readIni().contains("\r\nVantCheckBoxRunMinimized_Checked=TRUE\r\n"));
    EXPECT_TRUE(readIni().contains("\r\nNormPos=120,80,")) << readIni().toStdString();
}

TEST_F(SettingsWindowTest, BadFormVersionShowsTheErrorAtEachShowingAndIsOverwritten) {
    // A FormVersion that is not an integer makes the restore fail. The stored user name "other" is
    // therefore never applied, as the check of "QX" below shows.
    writeIni("[FormMain]\r\nFormVersion=abc\r\nVantEditUsername_Text=other\r\n");
    // Collects the text of each message box shown while it lives.
    windowtest::MessageBoxCloser boxes;
    start();
    EXPECT_EQ(boxes.Texts, QStringList{"'abc' is not a valid integer value"});
    EXPECT_EQ(form().VantEditUsername->text(), "QX");
    form().hide();
    form().show();
    // A second showing brings the same error again.
    EXPECT_TRUE(pumpUntil([&] { return boxes.Texts.size() == 2; }));
    end();
    EXPECT_TRUE(readIni().startsWith("[FormMain]\r\nFormVersion=0\r\n"));
}

TEST_F(SettingsWindowTest, ConfiguredPortReplacesPort21) {
    writeIni("[Tessaroftp]\r\nPort=2121\r\n");
    app::TIniFile ini(iniPath());
    // Only constructed, never shown, so the port comes from the [Tessaroftp] section alone.
    app::TFormMain window(ini);
    EXPECT_EQ(window.FtpServerQX().Port, "2121");
    // With no settings file, the port stays the service name "ftp".
    app::TFormMain withoutFile;
    EXPECT_EQ(withoutFile.FtpServerQX().Port, "ftp");
}

TEST_F(SettingsWindowTest, FtpRootButtonSwitchesBetweenTheModes) {
    start();
    controls::TVantDirectoryEdit& edit = *form().VantJvDirectoryEditQX;
    edit.setText(QStringLiteral("C:\\elsewhere\\"));
    // Mode 2 (ImageIndex 2) replaces the typed folder with the program folder and locks the edit.
    form().VantButtonFTPRoot->click();
    EXPECT_EQ(form().VantButtonFTPRoot->ImageIndex(), 2);
    EXPECT_EQ(edit.text(), form().ProgramDir());
    EXPECT_FALSE(edit.isEnabled());
    // Going back to mode 3 unlocks the edit but keeps the program folder; the earlier
    // "C:\elsewhere\" does not return.
    form().VantButtonFTPRoot->click();
    EXPECT_EQ(form().VantButtonFTPRoot->ImageIndex(), 3);
    EXPECT_EQ(edit.text(), form().ProgramDir());
    EXPECT_TRUE(edit.isEnabled());
}

TEST_F(SettingsWindowTest, LeavingTheFolderEditChecksTheFolder) {
    start();
    form().VantJvPageControl1->setCurrentWidget(form().TabSheetSettings);
    ASSERT_TRUE(activate());
    controls::TVantDirectoryEdit& edit = *form().VantJvDirectoryEditQX;
    // The edit shows local paths ("C:\\tmp\\x"), as the folder dialog fills it.
    const QString missing = app::ToLocalPath(QDir(dir_.path()).filePath(QStringLiteral("missing")));
    const QString existing = app::ToLocalPath(dir_.path());
    struct Row {
        QString text;
        QString message; // empty: no message
    };
    // Three cases: an empty text and a missing folder each give one box naming the text, and an
    // existing folder gives none.
    const Row rows[] = {
        {QString(), QStringLiteral("Directory \"\" not exists!")},
        {missing, QStringLiteral("Directory \"") + missing + QStringLiteral("\" not exists!")},
        {existing, QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        // A new closer for each row, so Texts holds only this row's boxes.
        windowtest::MessageBoxCloser boxes;
        edit.setText(row.text);
        edit.setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(pumpUntil([&] { return edit.hasFocus(); }));
        // Moving the focus away from the edit is what starts the folder check.
        form().VantEditUsername->setFocus(Qt::TabFocusReason);
        if (row.message.isEmpty()) {
            // With nothing to wait for, the pending events are handled once, and the focus must
            // then have stayed on the user name.
            testsupport::pumpPending();
            EXPECT_TRUE(boxes.Texts.isEmpty());
            EXPECT_TRUE(form().VantEditUsername->hasFocus());
            continue;
        }
        ASSERT_TRUE(pumpUntil([&] { return !boxes.Texts.isEmpty(); }));
        EXPECT_EQ(boxes.Texts, QStringList{row.message});
        // The box has taken the activation; the window gets it back with the focus in the edit.
        ASSERT_TRUE(activate());
        EXPECT_TRUE(pumpUntil([&] { return edit.hasFocus(); }));
        // A failed check leaves the text as typed.
        EXPECT_EQ(edit.text(), row.text);
    }
}

TEST_F(SettingsWindowTest, LeavingTheFolderEditByATabStaysOnTheSettingsPage) {
    start();
    controls::TVantPageControl& pages = *form().VantJvPageControl1;
    pages.setCurrentWidget(form().TabSheetSettings);
    ASSERT_TRUE(activate());
    controls::TVantDirectoryEdit& edit = *form().VantJvDirectoryEditQX;
    const QString missing = app::ToLocalPath(QDir(dir_.path()).filePath(QStringLiteral("missing")));
    edit.setText(missing);
    edit.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(pumpUntil([&] { return edit.hasFocus(); }));

    windowtest::MessageBoxCloser boxes;
    QTabBar& tabs = *pages.TabBar();
    const QPoint at = tabs.tabRect(pages.indexOf(form().TabSheetMain)).center();
    // A press and then a release at the centre of the Main tab, sent straight to the tab bar as a
    // real mouse click would arrive.
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent click(type, at, tabs.mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&tabs, &click);
    }
    ASSERT_TRUE(pumpUntil([&] { return !boxes.Texts.isEmpty(); }));
    EXPECT_EQ(boxes.Texts, QStringList{QStringLiteral("Directory \"") + missing +
                                       QStringLiteral("\" not exists!")});
    ASSERT_TRUE(activate());
    EXPECT_TRUE(pumpUntil([&] { return edit.hasFocus(); }));
    // The failed check keeps the Settings page current, so the tab switch does not happen.
    EXPECT_EQ(pages.currentWidget(), form().TabSheetSettings);
}

TEST_F(SettingsWindowTest, ClickingEnableFromABadFolderShowsOneBoxAndStaysDisabled) {
    start();
    form().VantJvPageControl1->setCurrentWidget(form().TabSheetSettings);
    ASSERT_TRUE(activate());
    controls::TVantDirectoryEdit& edit = *form().VantJvDirectoryEditQX;
    const QString missing = app::ToLocalPath(QDir(dir_.path()).filePath(QStringLiteral("missing")));
    edit.setText(missing);
    edit.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(pumpUntil([&] { return edit.hasFocus(); }));

    // The press takes the focus from the edit, which queues its folder check; the click
    // comes before that check runs.
    windowtest::MessageBoxCloser boxes;
    form().VantButtonStart2->setFocus(Qt::MouseFocusReason);
    form().VantButtonStart2->click();
    ASSERT_TRUE(pumpUntil([&] { return !boxes.Texts.isEmpty(); }));
    // Handles anything still queued after the first box, so a second box from the click would show
    // up in Texts.
    testsupport::pumpPending();
    EXPECT_EQ(boxes.Texts, QStringList{QStringLiteral("Directory \"") + missing +
                                       QStringLiteral("\" not exists!")});
    // The server stays off and the Enable caption is unchanged.
    EXPECT_FALSE(form().FtpServerQX().IsListening());
    EXPECT_EQ(form().VantButtonStart->text(), QStringLiteral("&Enable Server"));
}

TEST_F(SettingsWindowTest, EditsTakeWhatTheSettingsFileHoldsAndRefuseTheRest) {
    start();
    const QString typed = QStringLiteral("Jürgen€Ω");
#ifdef _WIN32
    // The settings file is in the ANSI code page (1252), which has no Omega.
    const QString accepted = QStringLiteral("Jürgen€");
#else
    const QString accepted = typed;
#endif
    const QString loneSurrogate(QChar(0xD800)); // no encoding holds half a character
    // The folder edit is held to the same rule as the two text edits.
    for (QLineEdit* edit : std::initializer_list<QLineEdit*>{
             form().VantEditUsername, form().VantEditPassword, form().VantJvDirectoryEditQX}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        edit->clear();
        for (const QChar c : typed) {
            // Each character arrives as its own key event carrying only text. Each character of
            // the typed text fits in one QChar.
            QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &key);
        }
        // On Windows the Omega is dropped; elsewhere every character is kept.
        EXPECT_EQ(edit->text(), accepted);
        edit->insert(loneSurrogate); // as a paste does
        EXPECT_EQ(edit->text(), accepted);
    }
}

TEST_F(SettingsWindowTest, TabsFollowTheDisplayDepth) {
    start();
    ASSERT_NE(form().VantSetColor1, nullptr);
    // The colour depth is taken from the screen the window is on.
    EXPECT_EQ(form().VantSetColor1->ColorDepth(), controls::TVantSetColor::ScreenDepth(&form()));
    // The inactive tab gradient is checked only above 8 bits of depth.
    if (form().VantSetColor1->ColorDepth() > 8) {
        EXPECT_EQ(form().VantJvPageControl1->TabBar()->Painter().InactiveGradientStart,
                  QColor(215, 215, 215));
    }
}

} // namespace
