#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

// The system symbols the screens name ("plus", "trash", "book.fill", ...),
// drawn by our own table of vector drawings in one line style, tinted with
// the caller's colour. The names ending in ".circle" and ".circle.fill" are
// made from their base symbol. An unknown name draws a neutral placeholder,
// never nothing.
namespace SystemSymbols {

QIcon icon(const QString& name, const QColor& color = QColor(0, 0, 0));
// A square pixmap `pixelSize` wide (device-independent pixels).
QPixmap pixmap(const QString& name, const QColor& color, int pixelSize);
// The same at a device pixel ratio, with a line weight factor (1 regular,
// about 1.3 for bold).
QPixmap pixmap(const QString& name, const QColor& color, int pixelSize, qreal devicePixelRatio,
               qreal weight = 1.0);
// The pixmap for a symbol set in a font of `pointSize` (taken as pixels):
// symbols are drawn a little larger than the letters they stand beside.
QPixmap pixmapForFont(const QString& name, const QColor& color, double pointSize,
                      qreal weight = 1.0);
int pixelSizeForFont(double pointSize);

bool isKnown(const QString& name);
// Every name the table draws (without the derived ".circle" forms).
QStringList knownNames();

} // namespace SystemSymbols
