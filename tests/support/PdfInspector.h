#pragma once

#include <QImage>
#include <QList>
#include <QRectF>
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
// Page `page` (from 1) drawn as a reader shows it, at `dpi`; null when the
// file is not a PDF.
QImage pageImage(const QString& path, int page, int dpi);
// Each word of the text where it is drawn: its page (from 1) and its box in
// points from the page's top left, in reading order.
struct Word {
    int page = 0;
    QString text;
    QRectF box;
};
QList<Word> words(const QString& path);
// Whether each of `needles` appears in `haystack`, each after the one before.
bool appearInOrder(const QString& haystack, const QStringList& needles);

} // namespace PdfInspector
