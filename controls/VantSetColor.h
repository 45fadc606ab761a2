#pragma once
// TVantSetColor: adapts the colours of a window's controls to the display's colour depth and
// makes sure the per-user grid colour table exists. It adapts when its ColorDepth is assigned
// and each time its owning window is shown.

#include <QObject>

#include <functional>

class QWidget;

namespace controls {

class TVantTabBar;

class TVantSetColor : public QObject {
    Q_OBJECT
public:
    // The display's bits per pixel; tests give their own.
    using DepthSource = std::function<int()>;

    // Watches owner's showing when owner is a window.
    explicit TVantSetColor(QWidget* owner, DepthSource depth = {});

    int ColorDepth() const { return depth_; }
    // The value given is ignored: the display's depth is read and stored instead, and the
    // owner is adapted at once.
    void SetColorDepth(int ignored);

    // Adapts every control below window, depth-first, to the stored depth.
    void Adapt(QWidget* window);

    // The bits per pixel of the screen the widget is on (32 without a screen).
    static int ScreenDepth(const QWidget* widget);
    // The newer-generation systems draw the active tab's caption in a brown of their own;
    // only Windows can be one.
    static bool IsNewerSystemGeneration();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void adaptTabBar(TVantTabBar& bar) const;
    void adaptControl(QObject& object) const;

    QWidget* owner_;
    DepthSource depthSource_;
    int depth_ = 32;
};

} // namespace controls
