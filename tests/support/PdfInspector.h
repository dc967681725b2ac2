#pragma once

#include <QList>
#include <QSize>
#include <QSizeF>
#include <QString>

// What a PDF file shows, read with poppler's tools (pdfinfo, pdftotext,
// pdfimages): a test checks the pages, the text and the images a reader
// would see, not only that a file was written.
namespace PdfInspector {

// The size of every page in points; empty when the file is not a PDF.
QList<QSizeF> pageSizes(const QString& path);
bool allPagesAreA4(const QString& path);
// The text of every page in reading order, pages separated by form feeds.
QString text(const QString& path);
// The pixel size of every image drawn in the file.
QList<QSize> images(const QString& path);
// Whether each of `needles` appears in `haystack`, each after the one before.
bool appearInOrder(const QString& haystack, const QStringList& needles);

} // namespace PdfInspector
