#pragma once
// Read-only rich-text view: a scrolling, multi-colour text whose lines can be counted and
// removed from the top. A line is a text line ended by a line break; wrapping on screen does
// not make more lines.

#include <QTextCharFormat>
#include <QTextEdit>

namespace controls {

class TVantRichEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit TVantRichEdit(QWidget* parent = nullptr);

    // Lines of the text, not counting the empty line after a final line break.
    int LineCount() const;
    // Deletes the first line with its line break.
    void DeleteFirstLine();
    // Appends text at the end in the given format; CR LF, CR and LF each break a line.
    void AppendFormatted(const QString& text, const QTextCharFormat& format);
    // Puts the caret at the end of the text, dropping any selection.
    void CaretToEnd();
    // Scrolls so that the caret is visible.
    void ScrollCaret();
    // Lines as plain text, one entry per line (for inspection).
    QString LineText(int line) const;
    QColor LineColor(int line) const;
};

} // namespace controls
