/*
 * Keeps a text edit exactly as tall as its text needs, within limits given in lines. Changes to
 * the text, the padding or the widget's size lead to updateHeight(), which fixes the height that
 * sizeHint() works out from the document's layout.
 */
#include "platform/ui/GrowingTextEdit.h"

#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QScrollBar>

GrowingTextEdit::GrowingTextEdit(int minimumLines, int maximumLines, QWidget* parent)
    : QTextEdit(parent), m_minimumLines(minimumLines), m_maximumLines(maximumLines) {
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setInputMethodHints(Qt::ImhMultiLine);
    document()->setDocumentMargin(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document(), &QTextDocument::contentsChanged, this, &GrowingTextEdit::updateHeight);
    updateHeight();
}

void GrowingTextEdit::setPadding(int padding) {
    m_padding = padding;
    setViewportMargins(padding, padding, padding, padding);
    updateHeight();
}

int GrowingTextEdit::heightForLines(double lines) const {
    const double lineHeight = QFontMetricsF(font()).lineSpacing();
    return int(std::ceil(lines * lineHeight)) + 2 * m_padding + 2 * frameWidth();
}

QSize GrowingTextEdit::sizeHint() const {
    const double lineHeight = QFontMetricsF(font()).lineSpacing();
    const double textHeight = document()->documentLayout()->documentSize().height();
    const double lines =
        std::clamp(textHeight / lineHeight, double(m_minimumLines), double(m_maximumLines));
    return QSize(QTextEdit::sizeHint().width(), heightForLines(lines));
}

void GrowingTextEdit::updateHeight() {
    const int height = sizeHint().height();
    // setFixedHeight() leads back here through resizeEvent(); this check ends the round.
    if (height != this->height()) {
        setFixedHeight(height);
        updateGeometry();
    }
}

void GrowingTextEdit::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    // A new width wraps the text differently, so the height may change with it.
    updateHeight();
}

void GrowingTextEdit::keyPressEvent(QKeyEvent* event) {
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (m_submitsOnReturn && isReturn && !(event->modifiers() & Qt::ShiftModifier)) {
        event->accept();
        emit submitted();
        return;
    }
    QTextEdit::keyPressEvent(event);
}
