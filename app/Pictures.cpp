/*
 * Draws every picture with QPainter onto transparent pixmaps, so no image is loaded from a file.
 * One helper makes the blank pixmap, and two shared colours tie the icon and logos together. The
 * icon is painted at five square sizes and gathered into one QIcon. The console picture and both
 * logos scale their shapes and font sizes to the size passed in.
 */
#include "app/Pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace app {

namespace {

QPixmap blank(QSize size) {
    QPixmap pix(size);
    pix.fill(Qt::transparent);
    return pix;
}

const QColor brandBlue(22, 64, 128);
const QColor brandAmber(236, 150, 24);

} // namespace

QIcon ApplicationIcon() {
    QIcon icon;
    // Each size gets its own pixmap, so the icon can offer a drawing made for that size instead of
    // scaling one bitmap.
    for (int side : {16, 22, 32, 48, 256}) {
        QPixmap pix = blank(QSize(side, side));
        QPainter p(&pix);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(brandBlue);
        p.setPen(Qt::NoPen);
        // The corner radius is a sixth of the side, e.g. 8 px at side 48.
        p.drawRoundedRect(QRectF(0, 0, side, side), side / 6.0, side / 6.0);
        p.setBrush(brandAmber);
        // An arrow pointing down and one pointing up: files going both ways.
        const double s = side / 16.0;
        // The arrows lie on a 16-unit grid: at side 48, s is 3, so the point (14, 9) lands at (42,
        // 27).
        p.drawPolygon(
            QPolygonF({QPointF(2 * s, 7 * s), QPointF(5 * s, 12 * s), QPointF(8 * s, 7 * s)}));
        p.drawRect(QRectF(4 * s, 3 * s, 2 * s, 4 * s));
        p.setBrush(Qt::white);
        p.drawPolygon(
            QPolygonF({QPointF(8 * s, 9 * s), QPointF(11 * s, 4 * s), QPointF(14 * s, 9 * s)}));
        p.drawRect(QRectF(10 * s, 9 * s, 2 * s, 4 * s));
        // Painting is ended before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(pix);
    }
    return icon;
}

QPixmap ConsolePicture(QSize size) {
    QPixmap pix = blank(size);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(0.28); // faded, so it stays in the background
    const double w = size.width();
    const double h = size.height();

    // The desk, seen slightly from above.
    QPainterPath desk;
    desk.moveTo(0.08 * w, 0.30 * h);
    desk.lineTo(0.92 * w, 0.30 * h);
    desk.lineTo(1.00 * w, 0.95 * h);
    desk.lineTo(0.00 * w, 0.95 * h);
    desk.closeSubpath();
    // The gradient runs downward from the desk's top edge at 0.3 h to the picture's bottom.
    QLinearGradient body(0, 0.3 * h, 0, h);
    body.setColorAt(0, QColor(90, 90, 96));
    body.setColorAt(1, QColor(30, 30, 34));
    p.fillPath(desk, body);

    // Two screens at the back.
    p.setBrush(QColor(40, 80, 150));
    p.setPen(QPen(QColor(20, 20, 20), 2));
    p.drawRect(QRectF(0.16 * w, 0.04 * h, 0.30 * w, 0.24 * h));
    p.drawRect(QRectF(0.54 * w, 0.04 * h, 0.30 * w, 0.24 * h));

    // Fader banks.
    p.setPen(QPen(QColor(200, 200, 200), 1.5));
    for (int i = 0; i < 14; ++i) {
        // Fourteen faders, 0.057 w apart from 0.10 w, so the last stands at 0.841 w.
        const double x = 0.10 * w + i * 0.057 * w;
        p.drawLine(QPointF(x, 0.60 * h), QPointF(x, 0.88 * h));
        // The 8 × 6 px cap is centred on its line, and its height steps through five positions (i
        // % 5), between 0 and 0.2 h below 0.62 h.
        p.fillRect(QRectF(x - 4, 0.62 * h + (i % 5) * 0.05 * h, 8, 6), QColor(230, 230, 230));
    }
    // Keys and wheels.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 10; ++i) {
        // Every third key (i = 0, 3, 6, 9) is amber; the rest are grey.
        p.setBrush(i % 3 == 0 ? brandAmber : QColor(180, 180, 180));
        p.drawRoundedRect(QRectF(0.14 * w + i * 0.07 * w, 0.40 * h, 0.05 * w, 0.08 * h), 2, 2);
    }
    return pix;
}

QPixmap ProductLogo(QSize size) {
    QPixmap pix = blank(size);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF r(0, 0, size.width(), size.height());
    p.setBrush(brandBlue);
    p.setPen(Qt::NoPen);
    // Shrinks the rectangle by one pixel at the right and bottom edges.
    p.drawRoundedRect(r.adjusted(0, 0, -1, -1), 6, 6);
    QFont word(QStringLiteral("Verdana"));
    // Font sizes follow the height: 30 % for the name and 52 % for "FTP", e.g. 18 px and 31 px at
    // height 60.
    word.setPixelSize(static_cast<int>(size.height() * 0.30));
    word.setBold(true);
    p.setFont(word);
    p.setPen(Qt::white);
    // The name sits in the top half, 8 px from the left; "FTP" is right-aligned in the lower 70 %,
    // 8 px from the right.
    p.drawText(r.adjusted(8, 2, 0, -size.height() / 2.0), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Tessaro"));
    QFont ftp = word;
    ftp.setPixelSize(static_cast<int>(size.height() * 0.52));
    p.setFont(ftp);
    p.setPen(brandAmber);
    p.drawText(r.adjusted(0, size.height() * 0.30, -8, 0), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("FTP"));
    return pix;
}

QPixmap MakerLogo(QSize size) {
    QPixmap pix = blank(size);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double h = size.height();
    // A spotlight beam fanning out from the left.
    QLinearGradient beam(0, 0, h * 1.3, 0);
    beam.setColorAt(0, brandAmber);
    // The beam fades from opaque amber to the same colour at alpha 0 across 1.3 h.
    beam.setColorAt(1, QColor(brandAmber.red(), brandAmber.green(), brandAmber.blue(), 0));
    p.setBrush(beam);
    p.setPen(Qt::NoPen);
    // The beam is 12 px high at x = 4 and widens to nearly the full height at x = 1.3 h.
    p.drawPolygon(QPolygonF({QPointF(4, h / 2 - 6), QPointF(h * 1.3, 4), QPointF(h * 1.3, h - 4),
                             QPointF(4, h / 2 + 6)}));
    p.setBrush(brandBlue);
    // A 9 px disc at the beam's origin stands for the lamp.
    p.drawEllipse(QPointF(10, h / 2), 9, 9);

    QFont name(QStringLiteral("Verdana"));
    name.setPixelSize(static_cast<int>(h * 0.50));
    name.setBold(true);
    p.setFont(name);
    p.setPen(brandBlue);
    // Both lines of text begin at 0.9 h, right of the beam's start; the name takes the top 72 %
    // and the sub line begins at 0.66 h.
    const QRectF text(h * 0.9, 0, size.width() - h * 0.9, h * 0.72);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("VANT"));
    QFont sub = name;
    sub.setPixelSize(static_cast<int>(h * 0.17));
    sub.setBold(false);
    p.setFont(sub);
    p.setPen(QColor(60, 60, 60));
    p.drawText(QRectF(h * 0.9, h * 0.66, size.width() - h * 0.9, h * 0.30),
               Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Lichttechnik"));
    return pix;
}

} // namespace app
