/*
 * Maps the main window's values to and from keys of the FormMain section of a TIniFile image. Each
 * key is named from the FormMainKeys entry that its KeyIndex selects. For screen-sized entries the
 * screen size is appended, so a placement is kept per screen size beside a plain fallback.
 * RestoreFormMain reads the integer keys strictly and stops on the first bad one, applies a
 * placement only when the stored density matches the screen, and otherwise changes a value only
 * where its text converts. SaveFormMain writes all thirteen keys back, and ConfiguredPort reads
 * the port from the default section.
 */
#include "app/FormMainSettings.h"

#include <QStringList>

namespace app {

namespace {

// Each enumerator is the index of its entry in FormMainKeys, so this order must follow the table;
// kMinMaxPosSized and kMinMaxPos name the same key, the first with the screen-size suffix.
enum KeyIndex {
    kFormVersion,
    kFlags,
    kPixelsPerInch,
    kMinMaxPosSized,
    kMinMaxPos,
    kNormPosSized,
    kNormPos,
    kAutoEnable,
    kRunMinimized,
    kPassword,
    kUsername,
    kFtpRoot,
    kRootFolder,
};

// For a ScreenSized entry the size is appended, e.g. kNormPosSized on a 1920x1080 screen gives
// "NormPos(1920x1080)"; other entries ignore the size, which is why callers pass an empty one for
// them.
QString keyName(KeyIndex index, const QSize& screen) {
    return SettingKeyName(FormMainKeys[index], screen);
}

// The value of the sized key when it exists, else of the plain one.
std::optional<QString> sizedOrPlain(const TIniFile& ini, KeyIndex sized, KeyIndex plain,
                                    const QSize& screen) {
    if (std::optional<QString> v = ini.Value(FormMainSection, keyName(sized, screen)))
        return v;
    return ini.Value(FormMainSection, keyName(plain, screen));
}

// The numbers of a "%d,%d,%d,%d" value; a missing or non-numeric one is nothing.
std::array<std::optional<int>, 4> fourNumbers(const QString& text) {
    std::array<std::optional<int>, 4> out;
    const QStringList parts = text.split(u',');
    for (qsizetype i = 0; i < parts.size() && i < 4; ++i) {
        const QString part = parts.at(i).trimmed();
        // Empty parts are skipped because IniTextToInt reads an empty text as 0; so "505,,990"
        // gives 505, nothing, 990, nothing, and parts past the fourth are ignored.
        if (!part.isEmpty())
            out[static_cast<size_t>(i)] = IniTextToInt(part);
    }
    return out;
}

QString fourNumbersText(int a, int b, int c, int d) {
    return QStringLiteral("%1,%2,%3,%4").arg(a).arg(b).arg(c).arg(d);
}

// An integer key that must convert; a missing key gives def.
struct IntRead {
    int value = 0;
    std::optional<QString> error;
};
IntRead readStrictInt(const TIniFile& ini, KeyIndex index, int def) {
    const std::optional<QString> text = ini.Value(FormMainSection, keyName(index, {}));
    // An empty value is not a missing one: IniTextToInt turns "" into 0, so such a key yields 0
    // rather than def.
    if (!text)
        return {def, std::nullopt};
    if (const std::optional<int> n = IniTextToInt(*text))
        return {*n, std::nullopt};
    return {0, InvalidIntegerMessage(*text)};
}

} // namespace

QString SettingKeyName(const TSettingKey& key, const QSize& screenSize) {
    QString name = QString::fromLatin1(key.Key);
    if (key.ScreenSized)
        name += QStringLiteral("(%1x%2)").arg(screenSize.width()).arg(screenSize.height());
    return name;
}

std::optional<QString> RestoreFormMain(const TIniFile& ini, const TScreenFacts& screen,
                                       TFormMainValues& values) {
    const IntRead version = readStrictInt(ini, kFormVersion, 0);
    if (version.error)
        return version.error;
    // A layout older than the one this program stores is not restored.
    if (version.value < 0)
        return std::nullopt;

    const IntRead flags = readStrictInt(ini, kFlags, 0);
    if (flags.error)
        return flags.error;

    const std::optional<QString> minMax =
        sizedOrPlain(ini, kMinMaxPosSized, kMinMaxPos, screen.Size);
    const std::optional<QString> norm = sizedOrPlain(ini, kNormPosSized, kNormPos, screen.Size);
    // PixelsPerInch is read only when there is a placement to apply; when the key is missing it
    // defaults to the screen's own density and so lets the placement through.
    if (minMax || norm) {
        const IntRead ppi = readStrictInt(ini, kPixelsPerInch, screen.PixelsPerInch);
        if (ppi.error)
            return ppi.error;
        // A position taken at another density would put the window somewhere else.
        if (ppi.value == screen.PixelsPerInch) {
            if (minMax) {
                const auto n = fourNumbers(*minMax);
                // Coordinates that are missing or do not convert become 0 here, not the current
                // position.
                values.MinimizedPos = QPoint(n[0].value_or(0), n[1].value_or(0));
            }
            if (norm) {
                const auto n = fourNumbers(*norm);
                const int left = n[0].value_or(values.Left);
                const int top = n[1].value_or(values.Top);
                // The window keeps its designed size.
                values.Right += left - values.Left;
                values.Bottom += top - values.Top;
                values.Left = left;
                values.Top = top;
            }
        }
    }

    // Every key read through this lambda is an unsized entry, so the empty size adds no suffix.
    const auto text = [&](KeyIndex index) {
        return ini.Value(FormMainSection, keyName(index, {}));
    };
    // A key that is missing, or whose text is neither a boolean word nor an integer, leaves the
    // target as it was.
    const auto readBool = [&](KeyIndex index, bool& target) {
        if (const std::optional<QString> t = text(index))
            if (const std::optional<bool> b = IniTextToBool(*t))
                target = *b;
    };
    readBool(kAutoEnable, values.AutoEnable);
    readBool(kRunMinimized, values.RunMinimized);
    if (const std::optional<QString> t = text(kPassword))
        values.Password = *t;
    if (const std::optional<QString> t = text(kUsername))
        values.Username = *t;
    if (const std::optional<QString> t = text(kFtpRoot)) {
        // Only the two modes have a meaning (and an image); anything else is not converted.
        const std::optional<int> n = IniTextToInt(*t);
        if (n && (*n == 2 || *n == 3))
            values.FtpRootImageIndex = *n;
    }
    if (const std::optional<QString> t = text(kRootFolder))
        values.RootFolder = *t;
    return std::nullopt;
}

// All names are built with the current screen size, so the sized copies land under this screen's
// suffix while the plain copies are overwritten as the fallback for other sizes.
void SaveFormMain(TIniFile& ini, const TScreenFacts& screen, const TFormMainValues& values) {
    if (ini.IsReadOnlyFile())
        return;
    const auto write = [&](KeyIndex index, const QString& value) {
        ini.WriteString(FormMainSection, keyName(index, screen.Size), value);
    };
    const QString minMax = fourNumbersText(values.MinimizedPos.x(), values.MinimizedPos.y(),
                                           values.MaximizedPos.x(), values.MaximizedPos.y());
    const QString norm = fourNumbersText(values.Left, values.Top, values.Right, values.Bottom);
    write(kFormVersion, QStringLiteral("0"));
    write(kFlags, QString::number(values.Flags));
    write(kPixelsPerInch, QString::number(screen.PixelsPerInch));
    write(kMinMaxPosSized, minMax);
    write(kMinMaxPos, minMax);
    write(kNormPosSized, norm);
    write(kNormPos, norm);
    write(kAutoEnable, IniBoolText(values.AutoEnable));
    write(kRunMinimized, IniBoolText(values.RunMinimized));
    write(kPassword, values.Password);
    write(kUsername, values.Username);
    write(kFtpRoot, QString::number(values.FtpRootImageIndex));
    write(kRootFolder, values.RootFolder);
}

std::optional<int> ConfiguredPort(const TIniFile& ini) {
    const std::optional<QString> text = ini.Value(DefaultSection, QStringLiteral("Port"));
    // An empty value would convert to 0, which the range check also refuses; e.g. "$1F90" gives
    // 8080, while "70000" or "abc" gives nothing.
    if (!text || text->isEmpty())
        return std::nullopt;
    const std::optional<int> port = IniTextToInt(*text);
    if (!port || *port < 1 || *port > 65535)
        return std::nullopt;
    return port;
}

} // namespace app
