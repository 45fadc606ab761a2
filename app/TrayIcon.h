#pragma once
// The icon in the notification area with its menu: a disabled title, a separator, the bold
// default item "Show" and "Close". It turns the user's gestures into requests; the main
// window decides what they do.

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <optional>

namespace app {

class TTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TTrayIcon(const QIcon& icon, QObject* parent = nullptr);

    // Whether the desktop has a notification area to show the icon in.
    bool Available() const;
    // Tests stand in for a desktop with or without a notification area.
    void SetAvailableOverride(std::optional<bool> available) { availableOverride_ = available; }

    void SetHint(const QString& hint);
    QString Hint() const { return icon_.toolTip(); }
    QMenu& Menu() { return menu_; }
    QAction& ShowItem() { return *show_; }
    QAction& CloseItem() { return *close_; }

    // A gesture on the icon, as the desktop reports it.
    void Activate(QSystemTrayIcon::ActivationReason reason);

Q_SIGNALS:
    void ShowRequested();
    void HideRequested(); // a single click: hide the window if it is shown
    void CloseRequested();

private:
    QSystemTrayIcon icon_;
    QMenu menu_;
    QAction* title_ = nullptr;
    QAction* show_ = nullptr;
    QAction* close_ = nullptr;
    // A single click counts only when no second click follows within the double-click time.
    QTimer singleClick_;
    std::optional<bool> availableOverride_;
};

} // namespace app
