#pragma once

#include <QLineEdit>

// A line edit that, while it masks its text and is not being edited, draws
// only whole mask dots: as many as fit, from the end of the text, so a key
// longer than the field never shows a dot cut at its edge. While it has the
// focus it is an ordinary field that scrolls to its cursor.
class MaskedLineEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The area the text is drawn in, as QLineEdit lays it out.
    QRect textArea() const;
};
