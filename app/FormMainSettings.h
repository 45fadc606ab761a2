#pragma once
// The main window's stored settings: the table of keys of section "FormMain", and the restore
// and save over the settings file's image. The window copies its controls into
// TFormMainValues, restores or saves, and copies the values back.

#include "app/IniFile.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <array>
#include <optional>

namespace app {

inline const QString FormMainSection = QStringLiteral("FormMain");
// The storage's default section; the program writes nothing into it.
inline const QString DefaultSection = QStringLiteral("Tessaroftp");

// One key of section "FormMain", in the order in which a new file receives them.
struct TSettingKey {
    const char* Key;
    const char* Default;
    bool ScreenSized; // the key is followed by the screen size, "(1920x1080)"
};

inline constexpr std::array<TSettingKey, 13> FormMainKeys = {{
    {"FormVersion", "0", false},
    {"Flags", "0", false},
    {"PixelsPerInch", "96", false},
    {"MinMaxPos", "-1,-1,-1,-1", true},
    {"MinMaxPos", "-1,-1,-1,-1", false},
    {"NormPos", "505,289,990,517", true},
    {"NormPos", "505,289,990,517", false},
    {"VantCheckBoxAutoEnable_Checked", "FALSE", false},
    {"VantCheckBoxRunMinimized_Checked", "FALSE", false},
    {"VantEditPassword_Text", "zq", false},
    {"VantEditUsername_Text", "QX", false},
    {"VantButtonFTPRoot_ImageIndex", "3", false},
    {"VantJvDirectoryEditQX_Text", "", false},
}};

// The key as it stands in the file on a screen of the given size.
QString SettingKeyName(const TSettingKey& key, const QSize& screenSize);

// The screen the placement belongs to.
struct TScreenFacts {
    QSize Size;             // the primary screen in pixels
    int PixelsPerInch = 96; // its logical density
};

// What is stored of the window: its placement and the six settings of the "Settings" page.
struct TFormMainValues {
    int Flags = 0;
    QPoint MinimizedPos{-1, -1};
    QPoint MaximizedPos{-1, -1};
    // The normal rectangle: left, top, right, bottom (right and bottom exclusive).
    int Left = 505;
    int Top = 289;
    int Right = 990;
    int Bottom = 517;

    bool AutoEnable = false;
    bool RunMinimized = false;
    QString Password = QStringLiteral("zq");
    QString Username = QStringLiteral("QX");
    int FtpRootImageIndex = 3; // 2: the program folder is served, 3: a folder of one's choice
    QString RootFolder;
};

// Reads the placement and the six settings into values, each only where its key exists and
// its text converts. A FormVersion, Flags or PixelsPerInch that is not a number stops the
// restore there; the conversion's message is returned and values keep what they had.
std::optional<QString> RestoreFormMain(const TIniFile& ini, const TScreenFacts& screen,
                                       TFormMainValues& values);

// Writes the thirteen keys into the image in table order; nothing into a read-only file.
void SaveFormMain(TIniFile& ini, const TScreenFacts& screen, const TFormMainValues& values);

// The port from key "Port" of the default section, when it holds a number from 1 to 65535.
std::optional<int> ConfiguredPort(const TIniFile& ini);

} // namespace app
