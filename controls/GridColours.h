#pragma once
// The per-user colour table of the control set's grids, "Software\VANT\GridFarben" in the
// user's settings store (the registry on Windows, the user's configuration folder elsewhere),
// and the colour texts it holds: a colour's name such as "clSilver" when it has one, else "$"
// and eight upper-case hexadecimal digits of 00, blue, green, red.

#include <QColor>
#include <QString>

#include <array>
#include <optional>

namespace controls {

struct TGridColour {
    const char16_t* Name; // German, as every program of the control set reads them
    QColor Default;
};

// Seven colours for displays of more than 8 bits per pixel, then the seven "_256" ones.
extern const std::array<TGridColour, 14> GridColourTable;

QString ColourToText(const QColor& colour);
std::optional<QColor> ColourFromText(const QString& text);

// Creates the table's key if missing and writes every value that does not exist yet with its
// default; values that exist are never changed. A store that cannot be written is skipped.
void EnsureGridColourTable();

} // namespace controls
