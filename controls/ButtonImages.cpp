/*
 * Draws the grey, bold-captioned face pixmaps that image buttons show, and stores pixmaps of one
 * size in a list that hands out copies by index. DrawButtonImage paints onto a transparent pixmap
 * of the requested size; TVantImageList::Image returns an empty pixmap for any index outside the
 * list.
 */
#include "controls/ButtonImages.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygon>

namespace controls {

QPixmap DrawButtonImage(QSize size, const QString& line1, const QString& line2) {
    QPixmap pix(size);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing, false);

    const QRect face(0, 0, size.width(), size.height());
    QLinearGradient grad(0, 0, 0, size.height());
    grad.setColorAt(0.0, QColor(250, 250, 250));
    grad.setColorAt(0.5, QColor(214, 214, 214));
    grad.setColorAt(1.0, QColor(168, 168, 168));
    p.fillRect(face, grad);
    p.setPen(QColor(112, 112, 112));
    // The outline is pulled in by one pixel at the right and bottom so the 1-pixel border lies
    // inside the pixmap.
    p.drawRect(face.adjusted(0, 0, -1, -1));

    QFont font(QStringLiteral("Verdana"));
    font.setPointSize(9);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::black);
    // Each caption line gets about half the height and hugs the middle: for a height of 40, line1
    // fills rows 2 to 20 bottom-aligned, line2 rows 20 to 37 top-aligned.
    const int half = size.height() / 2;
    p.drawText(QRect(0, 2, size.width(), half - 1), Qt::AlignHCenter | Qt::AlignBottom, line1);
    p.drawText(QRect(0, half, size.width(), half - 2), Qt::AlignHCenter | Qt::AlignTop, line2);

    // The triangle hints that the face is a button.
    const int r = size.width() - 5;
    // The right angle sits 5 pixels in from the lower right corner, with legs 7 pixels long.
    const int b = size.height() - 5;
    p.setBrush(Qt::black);
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygon({QPoint(r, b - 7), QPoint(r, b), QPoint(r - 7, b)}));
    return pix;
}

QPixmap TVantImageList::Image(int index) const {
    if (index < 0 || index >= Count())
        return {};
    return images_[static_cast<size_t>(index)];
}

} // namespace controls
