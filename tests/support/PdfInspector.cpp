/*
 * Examines a PDF by running the Poppler command-line tools and parsing what they print. Each query
 * goes through run(), which warns and returns an empty string on failure; the parsers turn that
 * into an empty list. An empty result can therefore mean a failed tool as well as a document
 * without such content.
 */
#include "PdfInspector.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

namespace PdfInspector {

namespace {

QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // Also taken when the program cannot be started or runs longer than 60 seconds.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

QList<QSizeF> pageSizes(const QString& path) {
    // Given a page range, pdfinfo prints a size line for each page instead of a single one; the
    // high upper bound takes in the whole document.
    const QString info =
        run(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                        QStringLiteral("-l"), QStringLiteral("100000"), path});
    // Multiline mode lets ^ match at each line. "Page    1 size: 595.28 x 841.89 pts (A4)" yields
    // 595.28 and 841.89.
    static const QRegularExpression page(
        QStringLiteral("^Page\\s+\\d+ size:\\s+([\\d.]+) x ([\\d.]+) pts"),
        QRegularExpression::MultilineOption);
    QList<QSizeF> sizes;
    for (auto it = page.globalMatch(info); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        sizes.append(QSizeF(match.captured(1).toDouble(), match.captured(2).toDouble()));
    }
    return sizes;
}

bool allPagesAreA4(const QString& path) {
    const QList<QSizeF> sizes = pageSizes(path);
    // Without this, a failed pdfinfo would pass the loop below with nothing to check.
    if (sizes.isEmpty())
        return false;
    // A page of 595 × 842 passes; the same page in landscape does not.
    for (const QSizeF& size : sizes) {
        // A4 is 595.28 × 841.89 points; renderers round a little.
        if (qAbs(size.width() - 595.28) > 1.5 || qAbs(size.height() - 841.89) > 1.5)
            return false;
    }
    return true;
}

QString text(const QString& path) {
    return run(QStringLiteral("pdftotext"),
               {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
}

QList<QSize> images(const QString& path) {
    const QString list = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
    QList<QSize> sizes;
    const QStringList lines = list.split(QLatin1Char('\n'));
    // Two header lines, then: page num type width height …; soft masks are
    // listed too, as type "smask".
    for (qsizetype i = 2; i < lines.size(); ++i) {
        // Column padding is collapsed first, so "1 0 image 640 480 …" splits into fixed positions,
        // with width at 3 and height at 4. The empty last line has too few fields and is skipped.
        const QStringList fields = lines.at(i).simplified().split(QLatin1Char(' '));
        if (fields.size() < 5 || fields.at(2) != QLatin1String("image"))
            continue;
        sizes.append(QSize(fields.at(3).toInt(), fields.at(4).toInt()));
    }
    return sizes;
}

QImage pageImage(const QString& path, int page, int dpi) {
    // Removed on return, by which time QImage has loaded the picture into memory.
    QTemporaryDir dir;
    const QString prefix = dir.path() + QStringLiteral("/page");
    // Pages count from 1. With -singlefile no page number is added to the name, so the output is
    // exactly prefix + ".png"; if the tool fails, the returned image is null.
    run(QStringLiteral("pdftoppm"),
        {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page),
         QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"),
         QStringLiteral("-singlefile"), path, prefix});
    return QImage(prefix + QStringLiteral(".png"));
}

QList<Word> words(const QString& path) {
    const QString layout =
        run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-enc"),
                                          QStringLiteral("UTF-8"), path, QStringLiteral("-")});
    // Page tags and words are matched in one pass, so their order in the output tells which page a
    // word belongs to.
    static const QRegularExpression item(
        QStringLiteral("<page |<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" "
                       "xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
    QList<Word> found;
    int page = 0;
    for (auto it = item.globalMatch(layout); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.captured(0).startsWith(QLatin1String("<page"))) {
            // Raised before a page's words are read, so the first page is 1.
            ++page;
            continue;
        }
        const QPointF topLeft(match.captured(1).toDouble(), match.captured(2).toDouble());
        const QPointF bottomRight(match.captured(3).toDouble(), match.captured(4).toDouble());
        found.append({page, match.captured(5), QRectF(topLeft, bottomRight)});
    }
    return found;
}

bool appearInOrder(const QString& haystack, const QStringList& needles) {
    qsizetype from = 0;
    for (const QString& needle : needles) {
        const qsizetype at = haystack.indexOf(needle, from);
        if (at < 0) {
            qWarning("not found in order: %s\nin: %s", qPrintable(needle),
                     qPrintable(haystack.left(400)));
            return false;
        }
        // Continues behind the match, so repeated needles need separate occurrences: "one", "one"
        // in "one two one" match at 0 and 8, but fail in "one two". An empty list of needles
        // succeeds.
        from = at + needle.size();
    }
    return true;
}

} // namespace PdfInspector
