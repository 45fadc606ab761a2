#pragma once
// Where a restored window goes, so that a stored position from a larger screen, or from a
// screen that is gone, still leaves the window on the screens there are now.

#include <QList>
#include <QMargins>
#include <QRect>

namespace app {

// The frame a window manager adds around the client area, for a window whose frame is not
// known yet (it is known once the window has been shown): room for a title bar and borders.
inline constexpr QMargins AssumedFrame{8, 32, 8, 8};

// `stored` is the window's client area; `available` the screens' available areas, the
// primary first. The window stays where it was stored when at least half of it and the
// middle of its top edge lie on those areas. Otherwise it is moved, keeping its size, into
// the area it overlaps most (the primary when it overlaps none), with its frame inside too.
QRect PlaceOnScreens(const QRect& stored, const QList<QRect>& available, const QMargins& frame);

} // namespace app
