#pragma once
// Label of the control set: a text drawn on its parent's background.

#include <QLabel>

namespace controls {

class TVantLabel : public QLabel {
    Q_OBJECT
public:
    explicit TVantLabel(const QString& text, QWidget* parent = nullptr) : QLabel(text, parent) {
        setAutoFillBackground(false);
        setAttribute(Qt::WA_TranslucentBackground);
    }
};

} // namespace controls
