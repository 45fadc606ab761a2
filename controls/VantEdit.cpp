/*
 * Recolours the edit's Base palette role whenever focus, read-only state or one of its three
 * colours changes; every such path ends in applyColor, which takes the colour from CurrentColor.
 */
#include "controls/VantEdit.h"

namespace controls {

TVantEdit::TVantEdit(QWidget* parent) : QLineEdit(parent) {
    applyColor();
}

void TVantEdit::SetEnteredColor(const QColor& c) {
    entered_ = c;
    applyColor();
}

void TVantEdit::SetLeftColor(const QColor& c) {
    left_ = c;
    applyColor();
}

void TVantEdit::SetReadOnlyColor(const QColor& c) {
    readOnly_ = c;
    applyColor();
}

void TVantEdit::SetReadOnly(bool readOnly) {
    setReadOnly(readOnly);
    // Only this setter recolours; calling QLineEdit::setReadOnly directly leaves the old
    // background.
    applyColor();
}

QColor TVantEdit::CurrentColor() const {
    if (isReadOnly())
        return readOnly_;
    // Read-only takes precedence, so a focused read-only edit still shows ReadOnlyColor.
    return hasFocus() ? entered_ : left_;
}

void TVantEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    applyColor();
}

void TVantEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    applyColor();
}

void TVantEdit::applyColor() {
    QPalette pal = palette();
    // Both the active and inactive groups are set so the colour stays when the window loses
    // activation.
    pal.setColor(QPalette::Active, QPalette::Base, CurrentColor());
    pal.setColor(QPalette::Inactive, QPalette::Base, CurrentColor());
    setPalette(pal);
}

} // namespace controls
