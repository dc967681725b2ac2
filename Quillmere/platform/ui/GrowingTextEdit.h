#pragma once

#include <QTextEdit>

// A plain-text field that grows with its text between a smallest and a
// largest number of lines, then scrolls. Optionally Return submits (Shift +
// Return still breaks the line), as a chat composer wants.
class GrowingTextEdit : public QTextEdit {
    Q_OBJECT
public:
    GrowingTextEdit(int minimumLines, int maximumLines, QWidget* parent = nullptr);

    void setSubmitsOnReturn(bool submits) { m_submitsOnReturn = submits; }
    // Space between the frame and the text, on every side.
    void setPadding(int padding);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateHeight();
    int heightForLines(double lines) const;

    int m_minimumLines;
    int m_maximumLines;
    int m_padding = 0;
    bool m_submitsOnReturn = false;
};
