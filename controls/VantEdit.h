#pragma once
// Edit of the control set: its background shows whether it holds the keyboard focus
// (EnteredColor), does not (LeftColor), or is read-only (ReadOnlyColor).

#include <QColor>
#include <QLineEdit>

namespace controls {

class TVantEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TVantEdit(QWidget* parent = nullptr);

    QColor EnteredColor() const { return entered_; }
    QColor LeftColor() const { return left_; }
    QColor ReadOnlyColor() const { return readOnly_; }
    void SetEnteredColor(const QColor& c);
    void SetLeftColor(const QColor& c);
    void SetReadOnlyColor(const QColor& c);
    void SetReadOnly(bool readOnly);

    // The colour the background shows now.
    QColor CurrentColor() const;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void applyColor();

    QColor entered_{224, 255, 255};
    QColor left_{Qt::white};
    QColor readOnly_{230, 227, 223};
};

} // namespace controls
