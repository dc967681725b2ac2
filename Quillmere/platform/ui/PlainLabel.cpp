/*
 * Builds the label in one overload, which the other calls before adding the colour as a style
 * sheet.
 */
#include "platform/ui/PlainLabel.h"

#include <QLabel>

#include "platform/ui/painted/Painting.h"

namespace PlainLabel {

QLabel* make(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Under QLabel's default AutoText, text that looks like HTML would be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

QLabel* make(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    QLabel* label = make(text, font, parent);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Painting::cssColor(color)));
    return label;
}

} // namespace PlainLabel
