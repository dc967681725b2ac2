#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// A label that shows its text as written, never as markup.
namespace PlainLabel {

QLabel* make(const QString& text, const QFont& font, QWidget* parent);
// The same in a colour of its own.
QLabel* make(const QString& text, const QFont& font, const QColor& color, QWidget* parent);

} // namespace PlainLabel
