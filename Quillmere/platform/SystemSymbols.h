#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The system symbols the screens name ("plus", "trash", "book.fill", ...),
// drawn by our own table: the installed icon theme where it has a match,
// otherwise our own drawing. An unknown name draws a neutral placeholder,
// never nothing.
namespace SystemSymbols {

QIcon icon(const QString& name, const QColor& color = QColor(0, 0, 0));
QPixmap pixmap(const QString& name, const QColor& color, int pixelSize);
bool isKnown(const QString& name);

} // namespace SystemSymbols
