/*
 * Builds a read-only, multi-colour log view on QTextEdit where each text block is one line.
 * AppendFormatted writes at the document end through its own cursor with an explicit format;
 * CaretToEnd and ScrollCaret are separate calls, so the caller decides when the view follows the
 * end. LineCount and DeleteFirstLine let a caller trim the oldest lines.
 */
#include "controls/VantRichEdit.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace controls {

TVantRichEdit::TVantRichEdit(QWidget* parent) : QTextEdit(parent) {
    // With only the selection flags the user can select text but not change it.
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // Undo is off so appended and deleted text is not kept on an undo stack.
    setUndoRedoEnabled(false);
    document()->setDocumentMargin(2);
}

int TVantRichEdit::LineCount() const {
    const QTextDocument* doc = document();
    const int blocks = doc->blockCount();
    // A document always has at least one block: "a\nb\n" has three, the last empty, so the count
    // is 2; an empty document gives 0.
    if (doc->lastBlock().length() <= 1) // only the block separator: the empty last line
        return blocks - 1;
    return blocks;
}

void TVantRichEdit::DeleteFirstLine() {
    QTextCursor c(document());
    c.movePosition(QTextCursor::Start);
    // Selects from the start to the start of the second block, covering the first line and its
    // separator.
    c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    if (!c.hasSelection()) // a single line without a break
        c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    c.removeSelectedText();
}

void TVantRichEdit::AppendFormatted(const QString& text, const QTextCharFormat& format) {
    QString normalized = text;
    // CR LF is replaced before lone CR, so "a\r\nb\rc" becomes "a\nb\nc" with two breaks, not
    // three.
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    c.insertText(normalized, format);
}

void TVantRichEdit::CaretToEnd() {
    QTextCursor c = textCursor();
    c.clearSelection();
    c.movePosition(QTextCursor::End);
    setTextCursor(c);
}

void TVantRichEdit::ScrollCaret() {
    ensureCursorVisible();
}

QString TVantRichEdit::LineText(int line) const {
    // A line number outside the document gives an invalid block, whose text is empty.
    return document()->findBlockByNumber(line).text();
}

QColor TVantRichEdit::LineColor(int line) const {
    const QTextBlock block = document()->findBlockByNumber(line);
    // Only the first fragment's foreground is read; an empty line gives an invalid QColor.
    return block.begin() != block.end() ? block.begin().fragment().charFormat().foreground().color()
                                        : QColor();
}

} // namespace controls
