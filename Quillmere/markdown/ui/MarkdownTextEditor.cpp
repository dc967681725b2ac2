/*
 * Keeps a plain-text edit widget in step with a mirror of its exact text and applies Markdown
 * commands to the selection. A document change notes the earliest position touched in m_editStart;
 * the textChanged handler then lets the mirror catch up from there and emits textEdited. Host text
 * enters through setText, which holds it back while the widget has focus until focusOutEvent
 * delivers it. Bold and italic keys queue a command with requestFormat, and applyFormat turns it
 * into one edit computed from the mirror's text.
 */
#include "markdown/ui/MarkdownTextEditor.h"

#include <algorithm>

#include <QKeyEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include "markdown/MarkdownFormatting.h"

MarkdownTextEditor::MarkdownTextEditor(const QString& text, const QString& placeholder,
                                       const QFont& font, const QColor& textColor, QWidget* parent)
    : QPlainTextEdit(parent), m_placeholder(placeholder), m_textColor(textColor) {
    setObjectName(QStringLiteral("markdownTextEditor"));
    setFont(font);
    document()->setDocumentMargin(0);
    // Inset 12 above and below, 10 at the sides.
    setViewportMargins(10, 12, 10, 12);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(true);
    setPlaceholderText(m_placeholder);
    // Mirror and document are filled before the signals are connected, so the initial text does
    // not go out as textEdited.
    m_mirror.reset(text);
    setPlainText(text);
    applyTextColor();
    connect(document(), &QTextDocument::contentsChange, this,
            [this](int position, int, int) { PlainTextMirror::noteEdit(m_editStart, position); });
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        m_mirror.documentChanged(document()->toRawText(), m_editStart);
        // Back to -1 before the signal goes out, so an edit made by a listener starts a range of
        // its own.
        m_editStart = -1;
        emit textEdited(this->text());
    });
}

QString MarkdownTextEditor::text() const {
    // Not toPlainText(), which rewrites NBSP, U+2028 and every line break.
    return m_mirror.text();
}

void MarkdownTextEditor::setText(const QString& text) {
    if (isEditing()) {
        m_waitingText = text;
        return;
    }
    m_waitingText.reset();
    if (text != m_mirror.text()) {
        // The mirror takes the exact text first, because setPlainText fires textChanged, whose
        // handler updates the mirror and emits textEdited for host text as well.
        m_mirror.reset(text);
        setPlainText(text);
    }
}

void MarkdownTextEditor::setTextColor(const QColor& color) {
    m_textColor = color;
    applyTextColor();
}

void MarkdownTextEditor::applyTextColor() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, m_textColor);
    QColor placeholder = m_textColor;
    placeholder.setAlphaF(0.3);
    palette.setColor(QPalette::PlaceholderText, placeholder);
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    viewport()->setAutoFillBackground(false);
}

bool MarkdownTextEditor::isPlaceholderShown() const {
    return document()->isEmpty() && !placeholderText().isEmpty();
}

void MarkdownTextEditor::focusInEvent(QFocusEvent* event) {
    // Editing clears the placeholder.
    setPlaceholderText(QString());
    QPlainTextEdit::focusInEvent(event);
}

void MarkdownTextEditor::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    setPlaceholderText(m_placeholder);
    if (m_waitingText) {
        // Copied out first, since setText takes a reference and itself resets m_waitingText.
        const QString waiting = *m_waitingText;
        m_waitingText.reset();
        setText(waiting);
    }
}

void MarkdownTextEditor::keyPressEvent(QKeyEvent* event) {
    // The toolbar's bold and italic, from the keyboard.
    if (event->matches(QKeySequence::Bold)) {
        requestFormat(MarkdownEditAction::bold());
        return;
    }
    if (event->matches(QKeySequence::Italic)) {
        requestFormat(MarkdownEditAction::italic());
        return;
    }
    // Shift+Return would insert a line separator inside the paragraph; the
    // text knows only "\n".
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & Qt::ShiftModifier)) {
        textCursor().insertText(QStringLiteral("\n"));
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void MarkdownTextEditor::requestFormat(const MarkdownEditAction& action) {
    // One pending command at a time, applied once.
    const bool scheduled = m_pendingFormat.has_value();
    m_pendingFormat = action;
    if (!scheduled)
        QTimer::singleShot(0, this, &MarkdownTextEditor::applyPendingFormat);
}

void MarkdownTextEditor::applyPendingFormat() {
    if (!m_pendingFormat)
        return;
    const MarkdownEditAction action = *m_pendingFormat;
    // Cleared before the edit runs, so a request made by a textEdited listener finds nothing
    // pending and schedules its own timer; a reset afterwards would discard it.
    m_pendingFormat.reset();
    applyFormat(action);
}

void MarkdownTextEditor::applyFormat(const MarkdownEditAction& action) {
    if (!hasFocus())
        setFocus(Qt::OtherFocusReason);
    QTextCursor cursor = textCursor();
    // A selection made backwards has its anchor after its position: anchor 9 and position 4 give
    // start 4 and length 5. The same numbers index text(), so mirror and document must agree
    // character for character.
    const int start = std::min(cursor.anchor(), cursor.position());
    const int length = std::abs(cursor.anchor() - cursor.position());
    const TextEdit edit = MarkdownFormatting::edit(text(), {start, length}, action);

    cursor.beginEditBlock();
    cursor.setPosition(edit.position);
    cursor.setPosition(edit.position + edit.removedLength, QTextCursor::KeepAnchor);
    cursor.insertText(edit.insertedText);
    cursor.endEditBlock();

    // selectionAfter counts in the changed text, so it is set after the edit; cursor is a copy, so
    // setTextCursor must hand it back.
    cursor.setPosition(edit.selectionAfter.location);
    cursor.setPosition(edit.selectionAfter.location + edit.selectionAfter.length,
                       QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}
