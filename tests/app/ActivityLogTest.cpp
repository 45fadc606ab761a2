// The activity log: the cap rule, the entry format, focus and scroll, and the shortcut.

#include "tests/app/WindowFixture.h"

#include "controls/VantEdit.h"
#include "controls/VantPageControl.h"
#include "controls/VantRichEdit.h"
#include "tests/support/EventLoop.h"
#include "tests/support/RawFtpClient.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>

namespace windowtest {
namespace {

using app::LogColour;

// Fixture that starts the window and writes plain entries straight into its log through
// AddLogLine, without a server.
class ActivityLogTest : public WindowTest {
protected:
    void SetUp() override { Start(); }
    controls::TVantRichEdit& View() { return *Form().VantJvRichEditLog; }
    void Add(int count, const QString& prefix = QStringLiteral("line ")) {
        for (int i = 0; i < count; ++i)
            Form().AddLogLine(prefix + QString::number(i), LogColour::Black);
    }
};

// The cap starts working only once the log holds more than 1000 lines: the 1001st entry is kept,
// and each later entry removes the oldest line, so the count stays at 1001.
TEST_F(ActivityLogTest, CapRemovesOneLinePerEntryOnlyBeyondAThousandLines) {
    Add(1000);
    EXPECT_EQ(View().LineCount(), 1000);
    Form().AddLogLine(QStringLiteral("line 1000"), LogColour::Black);
    EXPECT_EQ(View().LineCount(), 1001);
    EXPECT_EQ(View().LineText(0), QStringLiteral("line 0"));
    Form().AddLogLine(QStringLiteral("line 1001"), LogColour::Black);
    EXPECT_EQ(View().LineCount(), 1001);
    EXPECT_EQ(View().LineText(0), QStringLiteral("line 1"));
    EXPECT_EQ(View().LineText(1000), QStringLiteral("line 1001"));
}

// The cap drops one line per entry, not one per line added: a three-line entry on a 1001-line log
// gives 1001 - 1 + 3 = 1003.
TEST_F(ActivityLogTest, AMultiLineEntryStillRemovesOnlyOneLine) {
    Add(1001);
    Form().AddLogLine(QStringLiteral("211-Extensions supported:\r\n MDTM\r\n211 END"),
                      LogColour::Black);
    EXPECT_EQ(View().LineCount(), 1003);
    EXPECT_EQ(View().LineText(0), QStringLiteral("line 1"));
    EXPECT_EQ(View().LineText(1001), QStringLiteral(" MDTM"));
}

// Each colour value maps to the listed RGB, and the first fragment of each block carries only the
// Arial family, with no bold, italic or underline.
TEST_F(ActivityLogTest, EntriesAreArialRegularInTheirColours) {
    struct Row {
        LogColour colour;
        QColor rgb;
    };
    const std::vector<Row> rows = {{LogColour::Black, QColor(0, 0, 0)},
                                   {LogColour::Red, QColor(255, 0, 0)},
                                   {LogColour::Green, QColor(0, 128, 0)},
                                   {LogColour::Blue, QColor(0, 0, 255)}};
    for (const Row& row : rows)
        Form().AddLogLine(QStringLiteral("entry"), row.colour);
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const QTextBlock block = View().document()->findBlockByNumber(i);
        const QTextCharFormat f = block.begin().fragment().charFormat();
        EXPECT_EQ(f.foreground().color(), rows[static_cast<size_t>(i)].rgb) << i;
        EXPECT_EQ(f.fontFamilies().toStringList(), QStringList{QStringLiteral("Arial")});
        EXPECT_EQ(f.fontWeight(), QFont::Normal);
        EXPECT_FALSE(f.fontItalic());
        EXPECT_FALSE(f.fontUnderline());
        // The size is the view's own.
        EXPECT_FALSE(f.hasProperty(QTextFormat::FontPointSize));
    }
}

// An empty entry is still a line of its own, so the next entry lands on the second line.
TEST_F(ActivityLogTest, AnEmptyTextGivesAnEmptyLine) {
    Form().AddLogLine(QString(), LogColour::Black);
    Form().AddLogLine(QStringLiteral("after"), LogColour::Black);
    EXPECT_EQ(LogLines(), (QStringList{QString(), QStringLiteral("after")}));
}

// Only Ctrl+Alt+F12 without Shift adds a line; every other modifier set in the table leaves the
// count unchanged, even with the key sent to the username edit.
TEST_F(ActivityLogTest, OnlyCtrlAltF12WritesFortyTwoInBlue) {
    struct Row {
        Qt::KeyboardModifiers mods;
        bool writes;
    };
    const std::vector<Row> rows = {
        {Qt::ControlModifier | Qt::AltModifier, true},
        {Qt::ControlModifier | Qt::ShiftModifier, false},
        {Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, false},
        {Qt::AltModifier, false},
        {Qt::NoModifier, false},
    };
    for (const Row& row : rows) {
        const int before = View().LineCount();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F12, row.mods);
        QApplication::sendEvent(Form().VantEditUsername, &press);
        // ASSERT stops at the first wrong row, which the modifier mask printed as an int
        // identifies.
        ASSERT_EQ(View().LineCount(), before + (row.writes ? 1 : 0)) << int(row.mods);
        if (row.writes) {
            EXPECT_EQ(View().LineText(before), QStringLiteral("42"));
            EXPECT_EQ(View().LineColor(before), QColor(0, 0, 255));
        }
    }
}

// A new entry moves focus to the log only while the log page is current; on the settings page the
// username edit keeps it.
TEST_F(ActivityLogTest, ANewEntryTakesTheFocusOnlyOnTheLogPage) {
    Form().activateWindow();
    // Focus cannot be checked without an active window, so the test is skipped rather than failed
    // when the platform withholds one.
    if (!testsupport::pumpUntil([&] { return Form().isActiveWindow(); }, 2000))
        GTEST_SKIP() << "the platform gives the window no focus";
    Form().VantJvPageControl1->setCurrentWidget(Form().TabSheetSettings);
    Form().VantEditUsername->setFocus();
    Form().AddLogLine(QStringLiteral("on settings"), LogColour::Black);
    EXPECT_TRUE(Form().VantEditUsername->hasFocus());
    Form().VantJvPageControl1->setCurrentWidget(Form().TabSheetLog);
    Form().AddLogLine(QStringLiteral("on log"), LogColour::Black);
    EXPECT_TRUE(View().hasFocus());
}

// Scrolling to the top, leaving the page and coming back must bring the caret at the newest entry
// back into the viewport.
TEST_F(ActivityLogTest, SwitchingToTheLogPageBringsTheNewestEntryIntoView) {
    Form().VantJvPageControl1->setCurrentWidget(Form().TabSheetLog);
    Add(200);
    // Layout happens in pending events, so the scroll range exists only after they run; with a
    // maximum of 0 the scroll check would prove nothing.
    testsupport::pumpPending();
    QScrollBar* bar = View().verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(0);
    Form().VantJvPageControl1->setCurrentWidget(Form().TabSheetMain);
    Form().VantJvPageControl1->setCurrentWidget(Form().TabSheetLog);
    EXPECT_GT(bar->value(), 0);
    EXPECT_TRUE(View().viewport()->rect().contains(View().cursorRect()));
}

// Adding an entry collapses any selection and leaves the caret at the end of the text.
TEST_F(ActivityLogTest, TheCaretGoesToTheEndAndASelectionIsDropped) {
    Add(5);
    QTextCursor c = View().textCursor();
    c.setPosition(0);
    c.setPosition(3, QTextCursor::KeepAnchor);
    View().setTextCursor(c);
    Form().AddLogLine(QStringLiteral("newest"), LogColour::Black);
    EXPECT_FALSE(View().textCursor().hasSelection());
    EXPECT_TRUE(View().textCursor().atEnd());
}

// A FEAT reply holds several CRLF-separated lines; the log shows the first after the "Answer to
// client: " prefix and each following line on its own, in order.
TEST_F(ActivityLogTest, FeatReplyEntrySpansSeveralLines) {
    Form().VantButtonStart->click();
    ASSERT_TRUE(Form().FtpServerQX().IsListening());
    testsupport::RawFtpClient client;
    ASSERT_TRUE(client.connect(Form().FtpServerQX().ListenPort()));
    // The greeting is consumed before logging in, so each reply stays matched to its command.
    ASSERT_FALSE(client.readReply().empty());
    ASSERT_TRUE(client.login());
    const std::string reply = client.cmd("FEAT");
    ASSERT_EQ(reply.substr(0, 4), "211-");
    const QStringList replyLines = QString::fromStdString(reply).split(QStringLiteral("\r\n"));
    const int first = FindLine(QStringLiteral("Answer to client: ") + replyLines[0]);
    ASSERT_GE(first, 0);
    const QStringList lines = LogLines();
    for (int i = 1; i < replyLines.size(); ++i)
        EXPECT_EQ(lines.value(first + i), replyLines[i]);
}

} // namespace
} // namespace windowtest
