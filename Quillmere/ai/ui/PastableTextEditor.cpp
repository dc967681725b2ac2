/*
 * Keeps a multi-line editor and its bound string in step in both directions. The owner's text
 * comes in through updateFromBinding(), which passes isEditing() along so that text being typed
 * can be left alone. The user's text goes out through writeBack(), queued after each edit and
 * called directly when the focus leaves.
 */
#include "ai/ui/PastableTextEditor.h"

#include <QTimer>

#include "ai/PastableTextSync.h"

PastableTextEditor::PastableTextEditor(TextBinding text, const QFont& font, QWidget* parent)
    : QPlainTextEdit(parent), m_text(std::move(text)) {
    setFont(font);
    setInputMethodHints(Qt::ImhNoPredictiveText);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Insets of 10 above and below, 6 at the sides.
    document()->setDocumentMargin(0);
    setViewportMargins(6, 10, 6, 10);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        // Only the user's edits are reported back, not the binding's own text.
        if (!m_applyingBinding)
            userEdited();
    });
    updateFromBinding();
}

void PastableTextEditor::updateFromBinding() {
    if (!m_text.get)
        return;
    if (const auto shown = PastableTextSync::textToShow(isEditing(), toPlainText(), m_text.get())) {
        // setPlainText() emits textChanged just as typing does. Without the flag, showing the
        // owner's text would count as an edit and be written back.
        m_applyingBinding = true;
        setPlainText(*shown);
        m_applyingBinding = false;
    }
}

void PastableTextEditor::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    m_editedSinceFocusIn = false;
}

void PastableTextEditor::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    endEditing();
}

void PastableTextEditor::endEditing() {
    m_editedSinceFocusIn = false;
    writeBack();
}

void PastableTextEditor::userEdited() {
    m_editedSinceFocusIn = true;
    // With this as the timer's context, the queued write is dropped if the editor is destroyed
    // first.
    QTimer::singleShot(0, this, &PastableTextEditor::writeBack);
}

void PastableTextEditor::writeBack() {
    if (m_text.set)
        m_text.set(PastableTextSync::textToStore(toPlainText()));
}
