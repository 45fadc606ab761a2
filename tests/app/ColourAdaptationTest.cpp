// Colour adaptation: the per-user grid colour table (in a temporary settings folder, see
// colour_test_main.cpp) and the colours of the tabs and edits at both kinds of depth.

#include "controls/GridColours.h"
#include "controls/VantEdit.h"
#include "controls/VantPageControl.h"
#include "controls/VantSetColor.h"

#include <QApplication>
#include <QLineEdit>
#include <QSettings>
#include <QWidget>

#include <gtest/gtest.h>

using namespace controls;

namespace {

// The user-scope store the colour table lives in. SetUp clears it, so each test starts from an
// empty table.
QSettings colourStore() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("VANT"),
                     QStringLiteral("GridFarben"));
}

// The system button colour, which the tabs and edits are expected to follow where they do not use
// fixed colours.
const QColor buttonFace() {
    return QApplication::palette().color(QPalette::Button);
}

class ColourAdaptationTest : public ::testing::Test {
protected:
    // The two tabs and both edits are parented to window_, so showing window_ reaches them and
    // window_ deletes them.
    void SetUp() override {
        colourStore().clear();
        pages_ = new TVantPageControl(&window_);
        pages_->addTab(new QWidget, QStringLiteral("Server"));
        pages_->addTab(new QWidget, QStringLiteral("Settings"));
        edit_ = new TVantEdit(&window_);
        plain_ = new QLineEdit(&window_);
    }
    // The tab bar's painter holds the gradient and font colours the tests check.
    const TVantTabPainter& painter() const { return pages_->TabBar()->Painter(); }

    // Read by the depth function each test hands to TVantSetColor, so a test sets the "display"
    // depth by changing this field.
    int depth_ = 32;
    QWidget window_;
    TVantPageControl* pages_ = nullptr;
    TVantEdit* edit_ = nullptr;
    QLineEdit* plain_ = nullptr;
};

TEST_F(ColourAdaptationTest, TableIsCreatedWithItsDefaults) {
    // Fourteen keys are expected: seven colours, each with a plain entry and a _256 entry.
    TVantSetColor colours(&window_, [this] { return depth_; });
    colours.SetColorDepth(32);
    // The hexadecimal texts hold blue, then green, then red. ColourTextTest shows QColor(1, 2, 3)
    // written as "$00030201".
    const std::pair<const char16_t*, const char*> rows[] = {
        {u"Grau", "$00EFEFEF"},          {u"Rot", "$00ECEBFF"},        {u"Gr\u00fcn", "$00E6FFE6"},
        {u"Blau", "$00FFFFF0"},          {u"Gelb", "$00EAFAFF"},       {u"Pink", "$00FFE1FF"},
        {u"Orange", "$00DFEAFF"},        {u"Grau_256", "clSilver"},    {u"Rot_256", "$008080FF"},
        {u"Gr\u00fcn_256", "$0080FF00"}, {u"Blau_256", "$00FFFF80"},   {u"Gelb_256", "$0080FFFF"},
        {u"Pink_256", "$00FF80FF"},      {u"Orange_256", "$004080FF"},
    };
    QSettings store = colourStore();
    EXPECT_EQ(store.allKeys().size(), 14);
    for (const auto& [name, text] : rows)
        EXPECT_EQ(store.value(QString::fromUtf16(name)).toString(), QString::fromLatin1(text))
            << text;
}

// A key already in the store keeps its value. Keys that are missing are still filled with their
// defaults.
TEST_F(ColourAdaptationTest, ExistingValueIsNeverOverwritten) {
    colourStore().setValue(QStringLiteral("Rot"), QStringLiteral("clRed"));
    TVantSetColor colours(&window_, [this] { return depth_; });
    colours.SetColorDepth(32);
    QSettings store = colourStore();
    EXPECT_EQ(store.value(QStringLiteral("Rot")).toString(), "clRed");
    EXPECT_EQ(store.value(QStringLiteral("Grau")).toString(), "$00EFEFEF");
}

TEST_F(ColourAdaptationTest, TabsAtDepth32) {
    TVantSetColor colours(&window_, [this] { return depth_; });
    colours.SetColorDepth(8); // the value given is ignored; the display's depth counts
    EXPECT_EQ(colours.ColorDepth(), 32);
    EXPECT_EQ(painter().ActiveGradientStart, QColor(255, 255, 255));
    EXPECT_EQ(painter().ActiveGradientEnd, buttonFace());
    EXPECT_EQ(painter().InactiveGradientStart, QColor(215, 215, 215));
    EXPECT_EQ(painter().InactiveGradientEnd, buttonFace());
    EXPECT_EQ(painter().DisabledGradientStart, buttonFace());
    EXPECT_EQ(painter().DisabledGradientEnd, buttonFace());
    // Only the active font colour depends on the system generation; every other colour at depth 32
    // is the same on both.
    if (TVantSetColor::IsNewerSystemGeneration())
        EXPECT_EQ(painter().ActiveFontColor, QColor(106, 36, 10));
    else
        EXPECT_FALSE(painter().ActiveFontColor.isValid()); // the active-caption colour
    EXPECT_EQ(edit_->EnteredColor(), QColor(224, 255, 255));
}

// At depth 8 the tabs and edits use fixed colours: white, navy, cyan and silver. The plain
// QLineEdit's base is white too.
TEST_F(ColourAdaptationTest, TabsAndEditsAtDepth8) {
    depth_ = 8;
    TVantSetColor colours(&window_, [this] { return depth_; });
    colours.SetColorDepth(32);
    EXPECT_EQ(painter().ActiveGradientStart, QColor(255, 255, 255));
    EXPECT_EQ(painter().ActiveGradientEnd, QColor(255, 255, 255));
    EXPECT_EQ(painter().ActiveFontColor, QColor(0, 0, 128));
    EXPECT_EQ(painter().InactiveGradientStart, buttonFace());
    EXPECT_EQ(painter().InactiveGradientEnd, buttonFace());
    EXPECT_EQ(painter().DisabledGradientStart, QColor(192, 192, 192));
    EXPECT_EQ(painter().DisabledGradientEnd, QColor(192, 192, 192));
    EXPECT_EQ(painter().DisabledFontColor, buttonFace());
    EXPECT_EQ(edit_->EnteredColor(), QColor(0, 255, 255));
    EXPECT_EQ(edit_->LeftColor(), QColor(255, 255, 255));
    EXPECT_EQ(edit_->ReadOnlyColor(), QColor(192, 192, 192));
    EXPECT_EQ(plain_->palette().color(QPalette::Base), QColor(255, 255, 255));
}

// Showing the window calls the depth function again. Depth 8 brings the navy font, and a later 24
// brings back the 215, 215, 215 inactive start that depth 32 also gives.
TEST_F(ColourAdaptationTest, EveryShowingReadsTheDepthAgain) {
    TVantSetColor colours(&window_, [this] { return depth_; });
    colours.SetColorDepth(32);
    depth_ = 8;
    window_.show();
    EXPECT_EQ(colours.ColorDepth(), 8);
    EXPECT_EQ(painter().ActiveFontColor, QColor(0, 0, 128));
    window_.hide();
    depth_ = 24;
    window_.show();
    EXPECT_EQ(painter().InactiveGradientStart, QColor(215, 215, 215));
}

// Each row is converted both ways, so the table checks the names and the hexadecimal form in both
// directions.
TEST(ColourTextTest, NamesAndHexadecimalValues) {
    const std::pair<QColor, const char*> rows[] = {
        {QColor(192, 192, 192), "clSilver"}, {QColor(0, 0, 0), "clBlack"},
        {QColor(255, 255, 255), "clWhite"},  {QColor(0, 0, 128), "clNavy"},
        {QColor(1, 2, 3), "$00030201"},      {QColor(239, 239, 239), "$00EFEFEF"},
    };
    for (const auto& [colour, text] : rows) {
        EXPECT_EQ(ColourToText(colour), QString::fromLatin1(text));
        EXPECT_EQ(ColourFromText(QString::fromLatin1(text)), colour) << text;
    }
    // A "$" with no digits and an unknown cl name give no colour instead of a default one.
    EXPECT_EQ(ColourFromText(QStringLiteral("$")), std::nullopt);
    EXPECT_EQ(ColourFromText(QStringLiteral("clNoSuch")), std::nullopt);
}

} // namespace
