#pragma once
// Check box of the control set: a box without text of its own; a label beside it names it.

#include <QCheckBox>

namespace controls {

class TVantCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit TVantCheckBox(QWidget* parent = nullptr) : QCheckBox(parent) {}
};

} // namespace controls
