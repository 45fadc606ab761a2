/*
 * Holds the default grid colour table and converts colours to and from the texts kept in the
 * per-user settings store. ColourToText prefers a name from the fixed name table and otherwise
 * writes "$" and eight hex digits; ColourFromText accepts the same names in any case, "$" hex or
 * plain decimal. EnsureGridColourTable writes each missing table entry's default through
 * ColourToText.
 */
#include "controls/GridColours.h"

#include <QSettings>

namespace controls {

// Names are char16_t literals so that names with non-ASCII letters become keys through
// QString::fromUtf16.
const std::array<TGridColour, 14> GridColourTable = {{
    {u"Grau", QColor(239, 239, 239)},
    {u"Rot", QColor(255, 235, 236)},
    {u"Gr\u00fcn", QColor(230, 255, 230)},
    {u"Blau", QColor(240, 255, 255)},
    {u"Gelb", QColor(255, 250, 234)},
    {u"Pink", QColor(255, 225, 255)},
    {u"Orange", QColor(255, 234, 223)},
    {u"Grau_256", QColor(192, 192, 192)},
    {u"Rot_256", QColor(255, 128, 128)},
    {u"Gr\u00fcn_256", QColor(0, 255, 128)},
    {u"Blau_256", QColor(128, 255, 255)},
    {u"Gelb_256", QColor(255, 255, 128)},
    {u"Pink_256", QColor(255, 128, 255)},
    {u"Orange_256", QColor(255, 128, 64)},
}};

namespace {

// Both conversion functions scan the named colours in order, so the first entry with a matching
// RGB or name wins.
struct NamedColour {
    const char* Name;
    QRgb Rgb;
};
// The colours that the colour texts write by name.
constexpr NamedColour namedColours[] = {
    {"clBlack", qRgb(0, 0, 0)},
    {"clMaroon", qRgb(128, 0, 0)},
    {"clGreen", qRgb(0, 128, 0)},
    {"clOlive", qRgb(128, 128, 0)},
    {"clNavy", qRgb(0, 0, 128)},
    {"clPurple", qRgb(128, 0, 128)},
    {"clTeal", qRgb(0, 128, 128)},
    {"clGray", qRgb(128, 128, 128)},
    {"clSilver", qRgb(192, 192, 192)},
    {"clRed", qRgb(255, 0, 0)},
    {"clLime", qRgb(0, 255, 0)},
    {"clYellow", qRgb(255, 255, 0)},
    {"clBlue", qRgb(0, 0, 255)},
    {"clFuchsia", qRgb(255, 0, 255)},
    {"clAqua", qRgb(0, 255, 255)},
    {"clWhite", qRgb(255, 255, 255)},
    {"clMoneyGreen", qRgb(192, 220, 192)},
    {"clSkyBlue", qRgb(166, 202, 240)},
    {"clCream", qRgb(255, 251, 240)},
    {"clMedGray", qRgb(160, 160, 164)},
};

// The 32-bit colour value: 00, blue, green, red from the high byte down.
quint32 colourValue(const QColor& c) {
    // Red goes in the low byte, green above it, blue above that: QColor(0x12, 0x34, 0x56) gives
    // 0x563412.
    return static_cast<quint32>(c.red()) | static_cast<quint32>(c.green()) << 8 |
           static_cast<quint32>(c.blue()) << 16;
}

} // namespace

QString ColourToText(const QColor& colour) {
    // Alpha is masked off on both sides, so a translucent colour still matches a named one by its
    // RGB alone.
    const QRgb rgb = colour.rgb() & RGB_MASK;
    for (const NamedColour& n : namedColours)
        if ((n.Rgb & RGB_MASK) == rgb)
            return QString::fromLatin1(n.Name);
    // An unnamed colour such as QColor(0x12, 0x34, 0x56) becomes "$00563412": width 8 with zero
    // fill keeps the empty high byte, and toUpper makes the hex letters upper-case.
    return QStringLiteral("$%1").arg(colourValue(colour), 8, 16, QLatin1Char('0')).toUpper();
}

std::optional<QColor> ColourFromText(const QString& text) {
    // The comparison ignores case, so "clsilver" reads as clSilver.
    for (const NamedColour& n : namedColours)
        if (text.compare(QLatin1StringView(n.Name), Qt::CaseInsensitive) == 0)
            return QColor(n.Rgb);
    bool ok = false;
    // Without "$" the text is read as decimal, so "255" and "$FF" both give pure red.
    const quint32 value = text.startsWith(u'$') ? text.mid(1).toUInt(&ok, 16) : text.toUInt(&ok);
    // The high byte marks system colours and palette entries, which the table never holds.
    if (!ok || value > 0xFFFFFF)
        return std::nullopt;
    // Unpacks in the order colourValue packs, so "$00563412" gives back QColor(0x12, 0x34, 0x56).
    return QColor(value & 0xFF, value >> 8 & 0xFF, value >> 16 & 0xFF);
}

void EnsureGridColourTable() {
    // On Windows this is HKEY_CURRENT_USER\Software\VANT\GridFarben.
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("VANT"),
                    QStringLiteral("GridFarben"));
    if (!store.isWritable())
        return;
    for (const TGridColour& c : GridColourTable) {
        const QString name = QString::fromUtf16(c.Name);
        if (!store.contains(name))
            store.setValue(name, ColourToText(c.Default));
    }
}

} // namespace controls
