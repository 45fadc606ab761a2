/*
 * Draws tab bars whose tabs share one fixed width and a height taken from the bold font, and a tab
 * widget that uses such a bar and fills the strip behind it with its own colour. TVantTabBar
 * paints every tab itself from a TVantTabPainter value; SetPainter replaces that value, resets the
 * bar's font and repaints. TVantPageControl creates its bar in the constructor and keeps the
 * pointer for TabBar.
 */
#include "controls/VantPageControl.h"

#include <QLinearGradient>
#include <QPainter>

namespace controls {

TVantTabBar::TVantTabBar(QWidget* parent) : QTabBar(parent) {
    // With no expanding and no scroll buttons, and minimumTabSizeHint equal to tabSizeHint, tabs
    // keep their fixed width rather than being stretched or shrunk.
    setExpanding(false);
    setDrawBase(false);
    setUsesScrollButtons(false);
    setElideMode(Qt::ElideRight);
    setFont(painter_.Font);
}

void TVantTabBar::SetTabWidth(int width) {
    tabWidth_ = width;
    updateGeometry();
    update();
}

void TVantTabBar::SetPainter(const TVantTabPainter& painter) {
    painter_ = painter;
    setFont(painter_.Font);
    update();
}

QSize TVantTabBar::tabSizeHint(int) const {
    QFont bold = painter_.Font;
    bold.setBold(true);
    // The bold font is measured so the active caption fits: a font 16 pixels high gives 26-pixel
    // tabs, every index equally tabWidth_ wide.
    return {tabWidth_, QFontMetrics(bold).height() + 10};
}

void TVantTabBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    for (int i = 0; i < count(); ++i) {
        QRect r = tabRect(i);
        const bool active = i == currentIndex();
        const bool enabled = isTabEnabled(i);
        if (!active)
            r.adjust(0, 2, 0, 0); // the active tab stands out above the others
        QColor start = painter_.InactiveGradientStart;
        QColor end = painter_.InactiveGradientEnd;
        QColor text = painter_.InactiveFontColor.isValid() ? painter_.InactiveFontColor
                                                           : palette().color(QPalette::WindowText);
        // Disabled takes precedence over active: a disabled current tab gets the disabled colours
        // yet keeps full height and a bold caption.
        if (!enabled) {
            start = painter_.DisabledGradientStart;
            end = painter_.DisabledGradientEnd;
            text = painter_.DisabledFontColor;
        } else if (active) {
            start = painter_.ActiveGradientStart;
            end = painter_.ActiveGradientEnd;
            text = painter_.ActiveFontColor.isValid() ? painter_.ActiveFontColor
                                                      : palette().color(QPalette::Highlight);
        }
        QLinearGradient grad(r.topLeft(), r.bottomLeft());
        grad.setColorAt(0, start);
        grad.setColorAt(1, end);
        // The fill is inset one pixel at left, top and right so the grey outline drawn next stays
        // visible.
        p.fillRect(r.adjusted(1, 1, -1, 0), grad);
        p.setPen(QColor(128, 128, 128));
        // Only the left, top and right edges are outlined; the bottom stays open towards the page.
        p.drawLine(r.bottomLeft() + QPoint(0, 0), r.topLeft());
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topRight(), r.bottomRight());

        QFont f = painter_.Font;
        f.setBold(active);
        p.setFont(f);
        p.setPen(text);
        p.drawText(r, Qt::AlignCenter, tabText(i));
    }
}

// The bar is created with the widget as parent and handed to setTabBar before any tab is added.
TVantPageControl::TVantPageControl(QWidget* parent) : QTabWidget(parent) {
    bar_ = new TVantTabBar(this);
    bar_->setObjectName(QStringLiteral("TabBar"));
    setTabBar(bar_);
    setDocumentMode(false);
}

void TVantPageControl::SetColor(const QColor& color) {
    color_ = color;
    update();
}

void TVantPageControl::paintEvent(QPaintEvent* event) {
    // The strip beside and behind the tabs shows the control's own colour.
    QPainter p(this);
    // Filled before the base paint, across the full width at the bar's current height.
    p.fillRect(QRect(0, 0, width(), bar_->height()), color_);
    QTabWidget::paintEvent(event);
}

} // namespace controls
