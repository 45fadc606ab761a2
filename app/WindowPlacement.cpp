/*
 * Decides where a restored window goes. It adds up the stored rectangle's overlap with every area
 * and checks whether the middle of its top edge is on one; failing that, it clamps the rectangle
 * into the area it overlaps most, less the frame.
 */
#include "app/WindowPlacement.h"

#include <QtGlobal>

namespace app {

namespace {

qint64 area(const QRect& r) {
    // 64-bit product, so a large width times height cannot overflow int.
    return r.isEmpty() ? 0 : qint64(r.width()) * r.height();
}

} // namespace

QRect PlaceOnScreens(const QRect& stored, const QList<QRect>& available, const QMargins& frame) {
    if (available.isEmpty() || stored.isEmpty())
        return stored;
    qint64 visible = 0;
    bool topOnScreen = false;
    // Starts at 0, so with no overlap the primary area wins.
    qsizetype best = 0;
    qint64 bestOverlap = 0;
    const QPoint topMiddle(stored.left() + stored.width() / 2, stored.top());
    for (qsizetype i = 0; i < available.size(); ++i) {
        const qint64 overlap = area(stored.intersected(available[i]));
        visible += overlap;
        topOnScreen = topOnScreen || available[i].contains(topMiddle);
        if (overlap > bestOverlap) {
            bestOverlap = overlap;
            best = i;
        }
    }
    if (topOnScreen && 2 * visible >= area(stored))
        return stored;

    const QRect room = available[best].marginsRemoved(frame);
    // A window larger than the room keeps its top left corner in it.
    const int left = qMax(room.left(), qMin(stored.left(), room.right() + 1 - stored.width()));
    const int top = qMax(room.top(), qMin(stored.top(), room.bottom() + 1 - stored.height()));
    return QRect(QPoint(left, top), stored.size());
}

} // namespace app
