#pragma once

#include <QFont>
#include <QPlainTextEdit>

#include "ai/ui/TextBinding.h"

// A multi-line text editor bound to a String of its owner, for the persona
// prompt: no autocorrection, a fixed font, a grouped-background look with
// rounded corners. Return inserts a line break. Every edit reaches the
// binding on the next turn of the event loop, and once more at once when
// editing ends (focus leaving).
class PastableTextEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    PastableTextEditor(TextBinding text, const QFont& font, QWidget* parent = nullptr);

    // The owner redrew: show the bound text, unless the user is editing.
    void updateFromBinding();
    // Editing: focused, and changed by the user since it got the focus.
    bool isEditing() const { return hasFocus() && m_editedSinceFocusIn; }

    // Writes the text to the binding now, as when editing ends.
    void endEditing();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void userEdited();
    void writeBack();

    TextBinding m_text;
    bool m_applyingBinding = false;
    bool m_editedSinceFocusIn = false;
};
