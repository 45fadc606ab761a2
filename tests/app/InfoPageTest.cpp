// The Info page and ShellRun's messages.

#include "tests/app/WindowFixture.h"

#include "app/InfoPage.h"
#include "app/LocalPath.h"
#include "app/ShellRun.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTemporaryDir>

namespace windowtest {
namespace {

// The rows show three kinds of result. Codes 2, 3 and 5 give their own messages with Error false.
// Codes 0, 31 and 32 give the general text that names the file and the code, with Error true.
// Codes 33 and 42 give no message at all.
TEST(ShellRunMessageTest, FailureCodesGiveTheirGermanMessages) {
    const QString file = QStringLiteral("C:\\shows\\a.txt");
    struct Row {
        int code;
        const char* text; // nullptr: no message
        bool error;
    };
    // The texts are UTF-8 and are compared through QString::fromUtf8.
    const std::vector<Row> rows = {
        {2, "Fehler bei Shellrun ! - Datei C:\\shows\\a.txt nicht gefunden.", false},
        {3, "Fehler bei Shellrun ! - Pfad nicht gefunden.", false},
        {5, "Fehler bei Shellrun ! - Zugriff verweigert.", false},
        {31,
         "Programm C:\\shows\\a.txt konnte nicht ausgef\xC3\xBChrt werden.\n"
         "Fehlernummer : 31  bei Shellrun.",
         true},
        {0,
         "Programm C:\\shows\\a.txt konnte nicht ausgef\xC3\xBChrt werden.\n"
         "Fehlernummer : 0  bei Shellrun.",
         true},
        {32,
         "Programm C:\\shows\\a.txt konnte nicht ausgef\xC3\xBChrt werden.\n"
         "Fehlernummer : 32  bei Shellrun.",
         true},
        {33, nullptr, false},
        {42, nullptr, false},
    };
    for (const Row& row : rows) {
        const auto message = app::ShellRunMessageFor(row.code, file);
        if (row.text == nullptr) {
            EXPECT_FALSE(message.has_value()) << row.code;
            continue;
        }
        ASSERT_TRUE(message.has_value()) << row.code;
        // Text and Error are checked separately, so a right message with the wrong kind still
        // fails.
        EXPECT_EQ(message->Text, QString::fromUtf8(row.text)) << row.code;
        EXPECT_EQ(message->Error, row.error) << row.code;
    }
}

// ShellRun returns false for a file that is missing and for one in a missing folder. Each failure
// shows one box, which MessageBoxCloser closes while keeping its text in order.
TEST(ShellRunTest, MissingFilesAndFoldersAreReportedAndFail) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // ToLocalPath gives the same spelling that ShellRun puts into its message, so the expected
    // text can be built from it.
    const QString missingFile = app::ToLocalPath(dir.path() + QStringLiteral("/none.txt"));
    const QString missingFolder = app::ToLocalPath(dir.path() + QStringLiteral("/no/none.txt"));
    MessageBoxCloser closer;
    EXPECT_FALSE(app::ShellRun(missingFile, QString(), QString()));
    EXPECT_FALSE(app::ShellRun(missingFolder, QString(), QString()));
    const QString fileMessage = QStringLiteral("Fehler bei Shellrun ! - Datei ") + missingFile +
                                QStringLiteral(" nicht gefunden.");
    const QString pathMessage = QStringLiteral("Fehler bei Shellrun ! - Pfad nicht gefunden.");
    // Exactly two boxes: one per failed call, and no others.
    ASSERT_EQ(closer.Texts.size(), 2);
    EXPECT_EQ(closer.Texts[0], fileMessage);
#ifdef _WIN32
    // Which of the two the shell reports for a missing folder is Windows' choice (Wine says
    // "file not found"); either way the message names the failure.
    EXPECT_TRUE(closer.Texts[1] == pathMessage ||
                closer.Texts[1] == QStringLiteral("Fehler bei Shellrun ! - Datei ") +
                                       missingFolder + QStringLiteral(" nicht gefunden."))
        << closer.Texts[1].toStdString();
#else
    // Elsewhere a missing folder always gives the path message.
    EXPECT_EQ(closer.Texts[1], pathMessage);
#endif
}

class InfoPageTest : public WindowTest {
protected:
    // The link opener is replaced, so no real program starts. The replacement records each target
    // and checks that no parameters or folder come with it.
    void SetUp() override {
        Start();
        Form().TabSheetInfo->OpenLink = [this](const QString& file, const QString& params,
                                               const QString& dir) {
            opened << file;
            EXPECT_TRUE(params.isEmpty());
            EXPECT_TRUE(dir.isEmpty());
            return true;
        };
    }
    QStringList opened;
};

TEST_F(InfoPageTest, ShowsTheVersion) {
    auto* label = Form().findChild<QLabel*>(QStringLiteral("VantLabelVersion"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Tessaro FTP Version 1.2.0.0"));
}

// Three clicks lead to three opened targets. The mail link's subject names the version, and the
// logo opens the same target as the web link.
TEST_F(InfoPageTest, LinksOpenTheirFixedTargets) {
    app::TInfoPage& page = *Form().TabSheetInfo;
    page.MailLinkClick();
    page.WebLinkClick();
    page.LogoClick();
    ASSERT_EQ(opened.size(), 3);
    EXPECT_TRUE(opened[0].startsWith(QStringLiteral("mailto:")));
    EXPECT_TRUE(opened[0].endsWith(QStringLiteral("?subject=Tessaro FTP Version 1.2.0.0")));
    EXPECT_TRUE(opened[1].contains(QStringLiteral(".example")));
    EXPECT_EQ(opened[2], opened[1]);
}

// Three line breaks mean four lines. Four line spacings must fit in the 64-pixel height, so a
// spacing of 16 just fits and 17 would cut off the last line.
TEST_F(InfoPageTest, AddressHasFourLinesThatFitItsLabel) {
    auto* label = Form().findChild<QLabel*>(QStringLiteral("VantLabelAddress"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().count(QLatin1Char('\n')), 3);
    // Whatever font stands in for Verdana here, the last line ("Germany") is not cut off.
    const QFontMetrics metrics(label->font());
    EXPECT_LE(metrics.lineSpacing() * 4, label->height());
    for (const QString& line : label->text().split(QLatin1Char('\n')))
        EXPECT_LE(metrics.horizontalAdvance(line), label->width()) << line.toStdString();
    EXPECT_LE(label->font().pointSizeF(), 10.0);
    // The position and height are fixed, while the width only has a lower bound.
    EXPECT_EQ(label->pos(), QPoint(96, 128));
    EXPECT_EQ(label->height(), 64);
    EXPECT_GE(label->width(), 141);
}

} // namespace
} // namespace windowtest
