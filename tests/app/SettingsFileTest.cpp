// The settings file's image and the main window's stored settings, over real files in a
// temporary folder.

#include "app/FormMainSettings.h"
#include "app/IniFile.h"
#include "app/SystemText.h"
#include "app/WindowPlacement.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace app;

namespace {

// The screen every file test uses. Its size appears in the names of the sized keys, as in
// "NormPos(1920x1080)".
const TScreenFacts screen1080{QSize(1920, 1080), 96};

class SettingsFileTest : public ::testing::Test {
protected:
    QString path() const { return dir_.filePath(QStringLiteral("Tessaroftp.INI")); }
    // ASSERT_TRUE returns from this helper only, so the calling test carries on even after a
    // failed open.
    void writeFile(const QByteArray& content) {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // A missing or unreadable file reads as empty.
    QByteArray readFile() const {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // One run of the program over the file: read, restore, save, write.
    TFormMainValues run(const TScreenFacts& screen = screen1080) {
        TIniFile ini(path());
        TFormMainValues values;
        EXPECT_EQ(RestoreFormMain(ini, screen, values), std::nullopt);
        SaveFormMain(ini, screen, values);
        ini.UpdateFile();
        return values;
    }

    QTemporaryDir dir_;
};

// With no file the defaults apply. NormPos stores left, top, right and bottom: 505 + 485 = 990 and
// 289 + 228 = 517. The file lists the keys in a fixed order and ends with a blank line.
TEST_F(SettingsFileTest, WithoutFileDefaultsApplyAndAFullFileIsWritten) {
    const TFormMainValues v = run();
    EXPECT_EQ(v.Username, "QX");
    EXPECT_EQ(v.Password, "zq");
    EXPECT_FALSE(v.AutoEnable);
    EXPECT_FALSE(v.RunMinimized);
    EXPECT_EQ(v.FtpRootImageIndex, 3);
    EXPECT_EQ(QPoint(v.Left, v.Top), QPoint(505, 289));
    EXPECT_EQ(readFile(), QByteArray("[FormMain]\r\n"
                                     "FormVersion=0\r\n"
                                     "Flags=0\r\n"
                                     "PixelsPerInch=96\r\n"
                                     "MinMaxPos(1920x1080)=-1,-1,-1,-1\r\n"
                                     "MinMaxPos=-1,-1,-1,-1\r\n"
                                     "NormPos(1920x1080)=505,289,990,517\r\n"
                                     "NormPos=505,289,990,517\r\n"
                                     "VantCheckBoxAutoEnable_Checked=FALSE\r\n"
                                     "VantCheckBoxRunMinimized_Checked=FALSE\r\n"
                                     "VantEditPassword_Text=zq\r\n"
                                     "VantEditUsername_Text=QX\r\n"
                                     "VantButtonFTPRoot_ImageIndex=3\r\n"
                                     "VantJvDirectoryEditQX_Text=\r\n"
                                     "\r\n"));
}

// Every key in FormMainKeys, named for this screen, holds its table default after a run on an
// empty folder.
TEST_F(SettingsFileTest, KeyTableHoldsWhatAFreshFileGets) {
    run();
    const TIniFile ini(path());
    for (const TSettingKey& key : FormMainKeys) {
        const QString name = SettingKeyName(key, screen1080.Size);
        EXPECT_EQ(ini.Value(FormMainSection, name), QString::fromLatin1(key.Default))
            << name.toStdString();
    }
}

// An "=" and a ";" in a value, and a negative left edge, all come back unchanged after a save and
// a restore.
TEST_F(SettingsFileTest, ValuesSurviveARun) {
    TIniFile ini(path());
    TFormMainValues v;
    v.Username = QStringLiteral("console");
    v.Password = QStringLiteral("p=w;d");
    v.AutoEnable = true;
    v.RunMinimized = true;
    v.FtpRootImageIndex = 2;
    v.RootFolder = QStringLiteral("C:\\shows\\J\xfcrgen\\");
    v.Left = -20;
    v.Top = 40;
    SaveFormMain(ini, screen1080, v);
    ASSERT_TRUE(ini.UpdateFile());

    TFormMainValues back;
    ASSERT_EQ(RestoreFormMain(TIniFile(path()), screen1080, back), std::nullopt);
    EXPECT_EQ(back.Username, v.Username);
    EXPECT_EQ(back.Password, v.Password);
    EXPECT_TRUE(back.AutoEnable);
    EXPECT_TRUE(back.RunMinimized);
    EXPECT_EQ(back.FtpRootImageIndex, 2);
    EXPECT_EQ(back.RootFolder, v.RootFolder);
    EXPECT_EQ(QPoint(back.Left, back.Top), QPoint(-20, 40));
}

// Text is written in the system's 8-bit encoding, as ToSystem8Bit gives it. Characters outside
// Latin-1 still come back equal.
TEST_F(SettingsFileTest, EveryCharacterSurvivesInTheSystemEncoding) {
    TIniFile ini(path());
    TFormMainValues v;
    v.Username = QStringLiteral("Jürgen€");
    v.Password = QStringLiteral("Ω≠ü 中");
    v.RootFolder = QStringLiteral("C:\\Shows\\Größe €\\");
    SaveFormMain(ini, screen1080, v);
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_TRUE(
        readFile().contains("\r\nVantEditUsername_Text=" + ToSystem8Bit(v.Username) + "\r\n"));

    TFormMainValues back;
    ASSERT_EQ(RestoreFormMain(TIniFile(path()), screen1080, back), std::nullopt);
    EXPECT_EQ(back.Username, v.Username);
    EXPECT_EQ(back.Password, v.Password);
    EXPECT_EQ(back.RootFolder, v.RootFolder);
}

// A Latin-1 byte in an earlier file is read as its character and written back in the system
// encoding.
TEST_F(SettingsFileTest, ALatin1FileOfAnEarlierVersionKeepsItsCharacters) {
    writeFile("[FormMain]\r\nVantEditUsername_Text=J\xfcrgen\r\n");
    EXPECT_EQ(run().Username, QStringLiteral("Jürgen"));
    EXPECT_TRUE(readFile().contains(
        "\r\nVantEditUsername_Text=" + ToSystem8Bit(QStringLiteral("Jürgen")) + "\r\n"));
}

// EncodingHolds is false when the encoding lacks a character, or when a lone surrogate stands at
// either end of the text.
TEST(EncodingTest, WhatTheEncodingCannotHoldIsFound) {
    const QString loneSurrogate(QChar(0xD800));
    struct Row {
        QStringConverter::Encoding encoding;
        QString text;
        bool holds;
    };
    const Row rows[] = {
        {QStringConverter::Latin1, QStringLiteral("Jürgen"), true},
        {QStringConverter::Latin1, QStringLiteral("Jürgen€"), false},
        {QStringConverter::Latin1, QStringLiteral("Ω"), false},
        {QStringConverter::Utf8, QStringLiteral("Jürgen€Ω中"), true},
        {QStringConverter::Utf8, QStringLiteral("a") + loneSurrogate, false},
        {QStringConverter::Utf8, loneSurrogate + QStringLiteral("a"), false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(EncodingHolds(row.encoding, row.text), row.holds)
            << row.encoding << " " << row.text.toStdString();
}

// The expected rows fit a frame of 8 on the left, right and bottom and 32 on top. A window more
// than half off every screen is pushed inside the nearest one; (3000, 2000) becomes 1920 - 485 - 8
// = 1427 and 1040 - 228 - 8 = 804. With the known frame {1, 20, 1, 1} it becomes 1434 and 811
// instead. On the second screen, 3200 - 485 - 8 = 2707. A window on no screen goes to the primary
// one.
TEST(WindowPlacementTest, AWindowMostlyOffTheScreensComesBack) {
    const QRect primary(0, 0, 1920, 1040); // a task bar below
    const QRect right(1920, 0, 1280, 1024);
    const QSize size(485, 228);
    struct Row {
        QList<QRect> screens;
        QPoint stored;
        QMargins frame;
        QPoint placed;
    };
    const Row rows[] = {
        {{primary}, {200, 150}, AssumedFrame, {200, 150}},
        {{primary}, {-200, 100}, AssumedFrame, {-200, 100}},   // more than half on screen
        {{primary}, {1600, 700}, AssumedFrame, {1600, 700}},   // likewise
        {{primary}, {3000, 2000}, AssumedFrame, {1427, 804}},  // from a larger screen
        {{primary}, {3000, 2000}, {1, 20, 1, 1}, {1434, 811}}, // the frame known
        {{primary}, {-400, 100}, AssumedFrame, {8, 100}},
        {{primary}, {100, -10}, AssumedFrame, {100, 32}}, // the title bar above the screen
        {{primary, right}, {2000, 500}, AssumedFrame, {2000, 500}},
        {{primary, right}, {3000, 900}, AssumedFrame, {2707, 788}},
        {{primary, right}, {5000, 5000}, AssumedFrame, {1427, 804}}, // on no screen
    };
    for (const Row& row : rows) {
        EXPECT_EQ(PlaceOnScreens(QRect(row.stored, size), row.screens, row.frame),
                  QRect(row.placed, size))
            << row.stored.x() << "," << row.stored.y();
    }
}

// "yes" counts as ticked and is written back as TRUE.
TEST_F(SettingsFileTest, YesIsReadAsTickedAndWrittenBackTrue) {
    writeFile("[FormMain]\r\nVantCheckBoxAutoEnable_Checked=yes\r\n");
    EXPECT_TRUE(run().AutoEnable);
    EXPECT_TRUE(readFile().contains("\r\nVantCheckBoxAutoEnable_Checked=TRUE\r\n"));
}

// Blanks and tabs around a value are dropped.
TEST_F(SettingsFileTest, OuterBlanksOfATextAreLost) {
    writeFile("[FormMain]\r\nVantEditPassword_Text= secret \t\r\n");
    EXPECT_EQ(run().Password, "secret");
}

// The section line is rewritten without its blanks, while the key keeps its own spelling.
TEST_F(SettingsFileTest, SectionsAndKeysCompareWithoutCase) {
    writeFile("  [ formmain ]  \nvantedituSERNAME_text = someone\n");
    EXPECT_EQ(run().Username, "someone");
    // The key keeps its place and spelling; only the value is replaced.
    EXPECT_TRUE(readFile().startsWith("[formmain]\r\nvantedituSERNAME_text=someone\r\n"));
}

// A sized key for another screen is ignored, so the plain NormPos applies.
TEST_F(SettingsFileTest, PlainNormPosServesAnotherScreenSize) {
    writeFile("[FormMain]\r\nPixelsPerInch=96\r\n"
              "NormPos(1024x768)=1,2,486,230\r\nNormPos=100,120,585,348\r\n");
    const TFormMainValues v = run();
    EXPECT_EQ(QPoint(v.Left, v.Top), QPoint(100, 120));
}

// The sized key's right and bottom of 0 are ignored; only its position is used, and the width
// stays 485.
TEST_F(SettingsFileTest, SizedNormPosWinsOnItsScreen) {
    writeFile("[FormMain]\r\nNormPos(1920x1080)=7,8,0,0\r\nNormPos=100,120,585,348\r\n");
    const TFormMainValues v = run();
    EXPECT_EQ(QPoint(v.Left, v.Top), QPoint(7, 8));
    EXPECT_EQ(v.Right - v.Left, 485); // the designed size stays
}

// A PixelsPerInch of 120 against the screen's 96 leaves the default position.
TEST_F(SettingsFileTest, PositionOfAnotherDensityIsNotApplied) {
    writeFile("[FormMain]\r\nPixelsPerInch=120\r\nNormPos=100,120,585,348\r\n");
    const TFormMainValues v = run();
    EXPECT_EQ(QPoint(v.Left, v.Top), QPoint(505, 289));
}

// A NormPos without four numbers leaves the default position.
TEST_F(SettingsFileTest, MissingNumbersOfNormPosKeepThePosition) {
    writeFile("[FormMain]\r\nNormPos=,abc\r\n");
    const TFormMainValues v = run();
    EXPECT_EQ(QPoint(v.Left, v.Top), QPoint(505, 289));
}

// Comment lines are dropped, while unknown sections, keys and loose lines stay in place. Missing
// FormMain keys are added after the existing ones, and each section ends with a blank line.
TEST_F(SettingsFileTest, UnknownSectionsAndKeysStayCommentsGo) {
    writeFile("; made by hand\r\n"
              "[Tessaroftp]\r\nPort=2121\r\n\r\n"
              "[FormMain]\r\n; a comment\r\nVantEditUsername_Text=u\r\nExtra=1\r\nloose line\r\n"
              "[Other]\r\nA=b\r\n");
    run();
    const QByteArray file = readFile();
    EXPECT_TRUE(file.startsWith("[Tessaroftp]\r\nPort=2121\r\n\r\n[FormMain]\r\n"
                                "VantEditUsername_Text=u\r\nExtra=1\r\nloose line\r\n"
                                "FormVersion=0\r\n"));
    EXPECT_TRUE(file.endsWith("VantJvDirectoryEditQX_Text=\r\n\r\n[Other]\r\nA=b\r\n\r\n"));
    EXPECT_FALSE(file.contains(';'));
}

// The file is made read-only, so it is restored but never changed.
TEST_F(SettingsFileTest, ReadOnlyFileIsReadButNeverWritten) {
    const QByteArray content = "[FormMain]\r\nVantEditUsername_Text=fixed\r\n";
    writeFile(content);
    ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    TIniFile ini(path());
    TFormMainValues v;
    ASSERT_EQ(RestoreFormMain(ini, screen1080, v), std::nullopt);
    EXPECT_EQ(v.Username, "fixed");
    v.Username = QStringLiteral("changed");
    SaveFormMain(ini, screen1080, v);
    // After SaveFormMain the image still reads "fixed".
    EXPECT_EQ(ini.ReadString(FormMainSection, QStringLiteral("VantEditUsername_Text"), {}),
              "fixed");
    EXPECT_FALSE(ini.UpdateFile());
    EXPECT_EQ(readFile(), content);
}

// A file in a missing folder makes UpdateFile return false instead of reporting an error.
TEST_F(SettingsFileTest, UnwritableFileIsSilentlyNotWritten) {
    TIniFile ini(dir_.filePath(QStringLiteral("missing/Tessaroftp.INI")));
    SaveFormMain(ini, screen1080, TFormMainValues{});
    EXPECT_FALSE(ini.UpdateFile());
}

// A non-numeric FormVersion, Flags or PixelsPerInch ends the restore with a message. Every value
// then stays at its default, even settings that appear later in the file, and PixelsPerInch stops
// it even when it comes after NormPos.
TEST_F(SettingsFileTest, NonNumericHeaderStopsTheRestore) {
    struct Row {
        const char* file;
        const char* message;
    };
    const Row rows[] = {
        {"FormVersion=x1", "'x1' is not a valid integer value"},
        {"Flags=none", "'none' is not a valid integer value"},
        {"NormPos=1,2,3,4\r\nPixelsPerInch=9 6", "'9 6' is not a valid integer value"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        writeFile(QByteArray("[FormMain]\r\n") + row.file +
                  "\r\nVantEditUsername_Text=other\r\nVantCheckBoxAutoEnable_Checked=TRUE\r\n");
        TFormMainValues v;
        EXPECT_EQ(RestoreFormMain(TIniFile(path()), screen1080, v),
                  QString::fromLatin1(row.message));
        EXPECT_EQ(v.Username, "QX");
        EXPECT_FALSE(v.AutoEnable);
        EXPECT_EQ(QPoint(v.Left, v.Top), QPoint(505, 289));
    }
}

// A value that does not convert leaves only its own setting unchanged. "maybe" keeps the preset
// true and "two" keeps index 3, while "1" is still read as true.
TEST_F(SettingsFileTest, ValueThatDoesNotConvertLeavesOnlyItsSetting) {
    writeFile("[FormMain]\r\nVantCheckBoxAutoEnable_Checked=maybe\r\n"
              "VantCheckBoxRunMinimized_Checked=1\r\nVantButtonFTPRoot_ImageIndex=two\r\n");
    TFormMainValues v;
    v.AutoEnable = true;
    ASSERT_EQ(RestoreFormMain(TIniFile(path()), screen1080, v), std::nullopt);
    EXPECT_TRUE(v.AutoEnable);
    EXPECT_TRUE(v.RunMinimized);
    EXPECT_EQ(v.FtpRootImageIndex, 3);
}

// Any integer counts: 0 is false and any other number, even -3, is true. Empty is false. "on",
// "yes!" and "1.0" are not read at all.
TEST(IniTextTest, Booleans) {
    const std::pair<const char*, std::optional<bool>> rows[] = {
        {"TRUE", true}, {"true", true}, {"Yes", true}, {"y", true},  {"FALSE", false},
        {"no", false},  {"N", false},   {"0", false},  {"-3", true}, {"", false},
        {"on", {}},     {"yes!", {}},   {"1.0", {}},
    };
    for (const auto& [text, expected] : rows)
        EXPECT_EQ(IniTextToBool(QString::fromLatin1(text)), expected) << text;
}

// "$" and "0x" mark hexadecimal and empty text reads as 0. A value beyond the 32-bit range,
// trailing letters, a bare sign or "$", or a leading blank give no number.
TEST(IniTextTest, Integers) {
    const std::pair<const char*, std::optional<int>> rows[] = {
        {"0", 0},
        {"", 0},
        {"42", 42},
        {"-7", -7},
        {"+5", 5},
        {"$1F", 31},
        {"0x10", 16},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", {}},
        {"12a", {}},
        {"-", {}},
        {"$", {}},
        {" 1", {}},
    };
    for (const auto& [text, expected] : rows)
        EXPECT_EQ(IniTextToInt(QString::fromLatin1(text)), expected) << text;
}

// The port comes only from the Tessaroftp section, whose name and key match regardless of case.
// Only 1 to 65535 count; 0, 65536 and "ftp" give none.
TEST_F(SettingsFileTest, PortOfTheDefaultSection) {
    const std::pair<const char*, std::optional<int>> rows[] = {
        {"", {}},
        {"[Tessaroftp]\nPort=2121", 2121},
        {"[TESSAROFTP]\nport=1", 1},
        {"[Tessaroftp]\nPort=65535", 65535},
        {"[Tessaroftp]\nPort=0", {}},
        {"[Tessaroftp]\nPort=65536", {}},
        {"[Tessaroftp]\nPort=ftp", {}},
        {"[FormMain]\nPort=2121", {}},
    };
    for (const auto& [content, expected] : rows) {
        writeFile(content);
        EXPECT_EQ(ConfiguredPort(TIniFile(path())), expected) << content;
    }
}

} // namespace
