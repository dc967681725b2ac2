/*
 * Ties a one-line field to a string its owner keeps. Typing marks the field as edited and queues
 * writeBack() for the next turn of the event loop, while Return or losing the focus writes at once
 * and clears the mark. In the other direction updateFromBinding() brings in the owner's text, with
 * isEditing() telling whether the user is in the middle of a change.
 */
#include "ai/ui/PastableTextField.h"

#include <QKeyEvent>
#include <QTimer>

#include "ai/PastableTextSync.h"
#include "platform/style/TextStyle.h"

PastableTextField::PastableTextField(const QString& placeholder, TextBinding text,
                                     const QFont& font, bool isMonospaced, QWidget* parent)
    : QLineEdit(parent), m_text(std::move(text)) {
    setPlaceholderText(placeholder);
    // The monospaced face keeps only the size of the given font.
    setFont(isMonospaced
                ? Fonts::system(font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF(),
                                QFont::Normal, FontDesign::monospaced)
                : font);
    setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // textEdited is emitted for the user's changes but not for setText(), so updateFromBinding()
    // needs no guard flag against writing its own text back.
    connect(this, &QLineEdit::textEdited, this, &PastableTextField::userEdited);
    updateFromBinding();
}

void PastableTextField::setSecureEntry(bool secure) {
    setEchoMode(secure ? QLineEdit::Password : QLineEdit::Normal);
    Qt::InputMethodHints hints = Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
    if (secure)
        hints |= Qt::ImhHiddenText | Qt::ImhSensitiveData;
    // This replaces the whole set of hints, so the two basic ones are repeated above; otherwise
    // switching would lose them.
    setInputMethodHints(hints);
}

void PastableTextField::updateFromBinding() {
    if (!m_text.get)
        return;
    if (const auto shown = PastableTextSync::textToShow(isEditing(), text(), m_text.get()))
        setText(*shown);
}

void PastableTextField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return ends editing, which writes the text back.
        const bool wasEditing = hasFocus();
        // Losing the focus runs focusOutEvent(), which writes the text. A field without focus gets
        // no such event, so it writes directly below. The key is not passed to QLineEdit, so
        // returnPressed is not emitted.
        clearFocus();
        if (!wasEditing)
            writeBack();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void PastableTextField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    m_editedSinceFocusIn = false;
}

void PastableTextField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    endEditing();
}

// The text is read when the write runs, so a burst of edits ends with the
// latest text; a field gone by then writes nothing.
void PastableTextField::endEditing() {
    m_editedSinceFocusIn = false;
    writeBack();
}

void PastableTextField::userEdited() {
    m_editedSinceFocusIn = true;
    QTimer::singleShot(0, this, &PastableTextField::writeBack);
}

void PastableTextField::writeBack() {
    if (m_text.set)
        m_text.set(PastableTextSync::textToStore(text()));
}
