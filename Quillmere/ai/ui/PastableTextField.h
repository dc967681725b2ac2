#pragma once

#include <QFont>
#include <QLineEdit>

#include "ai/ui/TextBinding.h"

// A one-line text field bound to a String of its owner, for keys, model names
// and addresses: no autocorrection or capitalisation, a fixed font (or the
// monospaced face at the same size). Pasting, cutting and the edit menu are
// the field's own. Every edit reaches the binding on the next turn of the
// event loop, and once more at once when editing ends (Return or focus
// leaving). A secure field masks its text; it still accepts pasting.
class PastableTextField : public QLineEdit {
    Q_OBJECT
public:
    PastableTextField(const QString& placeholder, TextBinding text, const QFont& font,
                      bool isMonospaced, QWidget* parent = nullptr);

    void setSecureEntry(bool secure);
    bool isSecureEntry() const { return echoMode() == QLineEdit::Password; }

    // The owner redrew: show the bound text, unless the user is editing.
    void updateFromBinding();
    // Editing: focused, and changed by the user since it got the focus (a
    // field that merely received the focus still follows its binding).
    bool isEditing() const { return hasFocus() && m_editedSinceFocusIn; }

    // Writes the text to the binding now, as when editing ends.
    void endEditing();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void userEdited();
    void writeBack();

    TextBinding m_text;
    bool m_editedSinceFocusIn = false;
};
