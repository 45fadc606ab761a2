#pragma once
// Page control of the control set: owner-drawn tabs of a fixed width, painted by a tab
// painter whose colours a colour adaptation may replace.

#include <QColor>
#include <QFont>
#include <QTabBar>
#include <QTabWidget>

namespace controls {

// The tab painter's values: a vertical gradient per tab state and the caption colours.
struct TVantTabPainter {
    QColor ActiveGradientStart{Qt::white};
    QColor ActiveGradientEnd{240, 240, 240};
    QColor InactiveGradientStart{240, 240, 240};
    QColor InactiveGradientEnd{240, 240, 240};
    QColor DisabledGradientStart{240, 240, 240};
    QColor DisabledGradientEnd{240, 240, 240};
    QColor ActiveFontColor;   // invalid: the palette's highlight (the active-caption colour)
    QColor InactiveFontColor; // invalid: the palette's window text
    QColor DisabledFontColor{Qt::gray};
    QFont Font{QStringLiteral("Verdana"), 10};
};

class TVantTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit TVantTabBar(QWidget* parent = nullptr);

    int TabWidth() const { return tabWidth_; }
    void SetTabWidth(int width);
    const TVantTabPainter& Painter() const { return painter_; }
    void SetPainter(const TVantTabPainter& painter);

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }
    void paintEvent(QPaintEvent* event) override;

private:
    int tabWidth_ = 120;
    TVantTabPainter painter_;
};

class TVantPageControl : public QTabWidget {
    Q_OBJECT
public:
    explicit TVantPageControl(QWidget* parent = nullptr);

    TVantTabBar* TabBar() const { return bar_; }
    QColor Color() const { return color_; }
    void SetColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TVantTabBar* bar_;
    QColor color_{144, 220, 152};
};

} // namespace controls
