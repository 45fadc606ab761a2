// The window's fixed layout: size, pages, controls at their places with their fonts, the
// tabs, the button faces and the edits' focus colours.

#include "tests/app/WindowFixture.h"

#include "controls/ButtonImages.h"
#include "controls/VantButton.h"
#include "controls/VantEdit.h"
#include "controls/VantPageControl.h"
#include "tests/support/EventLoop.h"

#include <QImage>
#include <QLabel>

namespace windowtest {
namespace {

class WindowLayoutTest : public WindowTest {
protected:
    // Each test gets a new window with the default options: port "0" and no tray.
    void SetUp() override { Start(); }
};

TEST_F(WindowLayoutTest, ClientAreaIsFixed) {
    // Minimum and maximum equal to the size mean the window cannot be resized.
    EXPECT_EQ(Form().size(), QSize(485, 228));
    EXPECT_EQ(Form().minimumSize(), QSize(485, 228));
    EXPECT_EQ(Form().maximumSize(), QSize(485, 228));
}

TEST_F(WindowLayoutTest, FourPagesWithTabsOf120Pixels) {
    controls::TVantPageControl& pages = *Form().VantJvPageControl1;
    ASSERT_EQ(pages.count(), 4);
    const QStringList captions = {QStringLiteral("Server"), QStringLiteral("Settings"),
                                  QStringLiteral("Log"), QStringLiteral("Info")};
    const QStringList names = {QStringLiteral("TabSheetMain"), QStringLiteral("TabSheetSettings"),
                               QStringLiteral("TabSheetLog"), QStringLiteral("TabSheetInfo")};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pages.tabText(i), captions[i]);
        EXPECT_EQ(pages.widget(i)->objectName(), names[i]);
        // Each tab is expected to be exactly 120 pixels wide, whatever its caption's length.
        EXPECT_EQ(pages.tabBar()->tabRect(i).width(), 120) << i;
    }
    // The page control covers the whole fixed client area from its corner.
    EXPECT_EQ(pages.geometry(), QRect(0, 0, 485, 228));
}

TEST_F(WindowLayoutTest, ControlsStandAtTheirPlacesWithTheirFonts) {
    // Geometry is relative to each widget's parent. When family is nullptr the font checks are
    // skipped, and points and bold are ignored.
    struct Row {
        const char* name;
        QRect geometry;
        const char* family; // nullptr: not checked
        int points;
        bool bold;
    };
    const std::vector<Row> rows = {
        {"VantButtonStart", {7, 151, 120, 40}, nullptr, 0, false},
        {"VantButtonStart2", {7, 151, 120, 40}, nullptr, 0, false},
        {"VantButtonFTPRoot", {7, 6, 120, 40}, nullptr, 0, false},
        {"VantJvDirectoryEditQX", {141, 15, 313, 22}, "MS Sans Serif", 10, true},
        {"VantEditUsername", {141, 53, 121, 22}, "MS Sans Serif", 10, true},
        {"VantEditPassword", {141, 77, 121, 22}, "MS Sans Serif", 10, true},
        {"VantCheckBoxAutoEnable", {140, 102, 18, 20}, nullptr, 0, false},
        {"VantCheckBoxRunMinimized", {140, 125, 18, 20}, nullptr, 0, false},
        {"ImageConsole", {144, 7, 326, 188}, nullptr, 0, false},
        {"ImageProductLogo", {6, 16, 131, 43}, nullptr, 0, false},
        {"ImageMakerLogo", {96, 32, 291, 84}, nullptr, 0, false},
    };
    for (const Row& row : rows) {
        // findChild searches the whole widget tree by object name. ASSERT ends the test at the
        // first missing widget.
        auto* w = Form().findChild<QWidget*>(QString::fromLatin1(row.name));
        ASSERT_NE(w, nullptr) << row.name;
        EXPECT_EQ(w->geometry(), row.geometry) << row.name;
        if (row.family != nullptr) {
            EXPECT_EQ(w->font().family(), QString::fromLatin1(row.family)) << row.name;
            EXPECT_EQ(w->font().pointSize(), row.points) << row.name;
            EXPECT_EQ(w->font().bold(), row.bold) << row.name;
        }
    }
    struct LabelRow {
        const char* text;
        QPoint pos;
    };
    const std::vector<LabelRow> labels = {{"FTP Username", {8, 56}},
                                          {"FTP Password", {8, 80}},
                                          {"auto enable", {8, 104}},
                                          {"start minimized", {8, 127}},
                                          {"Tessaro FTP Version 1.2.0.0", {96, 5}}};
    for (const LabelRow& row : labels) {
        QLabel* found = nullptr;
        // The loop does not stop at a match, so when several labels share a text the last one
        // found is checked.
        for (QLabel* l : Form().findChildren<QLabel*>())
            if (l->text() == QString::fromLatin1(row.text))
                found = l;
        ASSERT_NE(found, nullptr) << row.text;
        EXPECT_EQ(found->pos(), row.pos) << row.text;
        // Labels are checked only for position and font family, not for size or weight.
        EXPECT_EQ(found->font().family(), QStringLiteral("Verdana")) << row.text;
    }
}

TEST_F(WindowLayoutTest, ButtonFacesFillTheButtonAndDifferByImage) {
    // Each image is as wide as the button, so the face shows no caption.
    std::vector<QImage> faces;
    for (int index = 0; index < 4; ++index) {
        // The same button is reused for all four indexes and is left at index 3, which only this
        // test's window sees.
        controls::TVantButton& b = *Form().VantButtonFTPRoot;
        b.SetImageIndex(index);
        // grab() renders the button as it stands, so each face reflects the image index just set.
        faces.push_back(b.grab().toImage());
        EXPECT_EQ(faces.back().size(), QSize(120, 40));
    }
    // Compares all six pairs of the four faces, so any two equal images fail.
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            EXPECT_NE(faces[static_cast<size_t>(i)], faces[static_cast<size_t>(j)]) << i << j;
}

TEST_F(WindowLayoutTest, AccountEditsShowLightCyanWhileFocused) {
    // A platform may refuse to activate the window. After 2000 ms the test skips rather than
    // fails.
    Form().activateWindow();
    if (!testsupport::pumpUntil([&] { return Form().isActiveWindow(); }, 2000))
        GTEST_SKIP() << "the platform gives the window no focus";
    // The edits are on the settings page and a hidden widget cannot take focus, so the page is
    // shown first.
    Form().VantJvPageControl1->setCurrentWidget(Form().TabSheetSettings);
    Form().VantEditUsername->setFocus();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return Form().VantEditUsername->hasFocus(); }));
    // Both the colour the edit reports and its palette base are checked, so the tracked colour and
    // the painted one cannot disagree.
    EXPECT_EQ(Form().VantEditUsername->CurrentColor(), QColor(224, 255, 255));
    EXPECT_EQ(Form().VantEditUsername->palette().color(QPalette::Base), QColor(224, 255, 255));
    // The edit without focus stays white while its neighbour is highlighted.
    EXPECT_EQ(Form().VantEditPassword->CurrentColor(), QColor(Qt::white));
    Form().VantEditPassword->setFocus();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return Form().VantEditPassword->hasFocus(); }));
    // Moving focus swaps the two colours: the edit that lost focus turns white again.
    EXPECT_EQ(Form().VantEditUsername->CurrentColor(), QColor(Qt::white));
    EXPECT_EQ(Form().VantEditPassword->CurrentColor(), QColor(224, 255, 255));
}

} // namespace
} // namespace windowtest
