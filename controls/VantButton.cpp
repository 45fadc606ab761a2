/*
 * Paints an image button from an image list it does not own and starts program clicks through Qt's
 * own click handling. Only a pointer to the list is kept, so the list must outlive the button; the
 * setters call update() so the next paintEvent shows the change.
 */
#include "controls/VantButton.h"

#include "controls/ButtonImages.h"

#include <QPainter>
#include <QStyleOptionFocusRect>

namespace controls {

TVantButton::TVantButton(QWidget* parent) : QAbstractButton(parent) {
    // Click relies on this policy: with NoFocus it does nothing.
    setFocusPolicy(Qt::StrongFocus);
}

void TVantButton::SetImages(const TVantImageList* images) {
    images_ = images;
    update();
}

void TVantButton::SetImageIndex(int index) {
    // Setting the index it already has skips the repaint.
    if (imageIndex_ == index)
        return;
    imageIndex_ = index;
    update();
}

void TVantButton::Click() {
    if (!isEnabled() || !isVisible() || focusPolicy() == Qt::NoFocus)
        return;
    // The focus moves before click(), so the control that had the focus gets its focus-out before
    // the button's click signals are emitted.
    setFocus(Qt::OtherFocusReason);
    click();
}

QSize TVantButton::sizeHint() const {
    // Without a list the hint falls back to 120 by 40.
    return images_ != nullptr ? images_->Size() : QSize(120, 40);
}

void TVantButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    int x = 0;
    if (images_ != nullptr) {
        // The default index -1 or any index outside the list yields a null pixmap, and the caption
        // then gets the whole width.
        const QPixmap image = images_->Image(imageIndex_);
        if (!image.isNull()) {
            // A pressed button shifts its face by one pixel, as a flat image button does.
            const int shift = isDown() ? 1 : 0;
            // The image is centred vertically: a 30-pixel image in a 40-pixel button starts at y
            // 5, or at 6 while pressed.
            p.drawPixmap(shift, (height() - image.height()) / 2 + shift, image);
            x = image.width();
        }
    }
    // An image at least as wide as the button leaves no room, so the caption is not drawn.
    if (x < width()) {
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                 QPalette::ButtonText));
        p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignCenter | Qt::TextShowMnemonic,
                   text());
    }
    if (!isEnabled()) {
        // Dim the face so a disabled button reads as one.
        p.fillRect(rect(), QColor(255, 255, 255, 110));
    }
    if (hasFocus()) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        // The focus frame sits 3 pixels inside the edge, on the face.
        opt.rect = rect().adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
    }
}

} // namespace controls
