/*
 * Turns the reports and page runs exchanged with the PDF helper into single lines of words and
 * back. Writing visits the report variant; reading splits the line at spaces, picks the kind by
 * the first word and checks each number before a value is built. A line that does not fit yields
 * no value rather than a partly filled one, so a caller can skip it. The functions keep no state
 * between lines.
 */
#include "export/PdfRenderProtocol.h"

#include <cmath>
#include <limits>

namespace PdfRenderProtocol {

namespace {

template <class... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };

// A count the helper reports: digits of a number, never negative.
template <class Number> std::optional<Number> countIn(QStringView word) {
    bool ok = false;
    // The word is read as 64 bits first and then held against the limit of Number, so "load
    // 3000000000" is refused for an int instead of wrapping round in the cast.
    const qint64 value = word.toLongLong(&ok);
    if (!ok || value < 0 || value > std::numeric_limits<Number>::max())
        return std::nullopt;
    return Number(value);
}

std::optional<double> pageCountIn(QStringView word) {
    bool ok = false;
    const double value = word.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

// A report with one count after its word.
std::optional<Report> countReport(QStringView kind, QStringView word) {
    // Byte counts are taken before the int reading below, since a file may be larger than an int
    // can hold.
    if (kind == u"written") {
        if (const std::optional<qint64> bytes = countIn<qint64>(word))
            return Written{*bytes};
        return std::nullopt;
    }
    const std::optional<int> count = countIn<int>(word);
    if (!count)
        return std::nullopt;
    if (kind == u"load")
        return Loading{*count};
    if (kind == u"photo")
        return PhotoServed{*count};
    if (kind == u"run")
        return RunPrinted{*count};
    return std::nullopt;
}

std::optional<Report> measuredReport(const QList<QStringView>& values) {
    if (values.size() == 1 && values.first() == u"wide")
        return MeasuredWide{};
    Measured measured;
    // One bad count refuses the whole line, because each count is matched to its entry by
    // position. With no words at all the result is a Measured with an empty list.
    for (const QStringView value : values) {
        const std::optional<double> pages = pageCountIn(value);
        if (!pages)
            return std::nullopt;
        measured.pagesAbove.append(*pages);
    }
    return measured;
}

} // namespace

QString format(const Report& report) {
    return std::visit(
        Overloaded{
            [](const Loading& loading) { return QStringLiteral("load %1").arg(loading.percent); },
            [](const PhotoServed& photo) { return QStringLiteral("photo %1").arg(photo.count); },
            [](const Busy&) { return QStringLiteral("busy"); },
            [](const Measured& measured) {
                QString line = QStringLiteral("measured");
                for (const double pages : measured.pagesAbove)
                    line += QLatin1Char(' ') + QString::number(pages, 'f', 2);
                return line;
            },
            [](const MeasuredWide&) { return QStringLiteral("measured wide"); },
            [](const Printing&) { return QStringLiteral("printing"); },
            [](const RunPrinted& run) { return QStringLiteral("run %1").arg(run.pages); },
            [](const Written& written) { return QStringLiteral("written %1").arg(written.bytes); },
            [](const NothingToPrint&) { return QStringLiteral("empty"); },
        },
        report);
}

std::optional<Report> parseReport(QStringView line) {
    QList<QStringView> words = line.trimmed().split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return std::nullopt;
    const QStringView kind = words.takeFirst();
    // Handled ahead of the word count checks, as this kind takes any number of values.
    if (kind == u"measured")
        return measuredReport(words);
    if (words.size() == 1)
        return countReport(kind, words.first());
    if (!words.isEmpty())
        return std::nullopt;
    if (kind == u"busy")
        return Busy{};
    if (kind == u"printing")
        return Printing{};
    if (kind == u"empty")
        return NothingToPrint{};
    return std::nullopt;
}

QString format(const PagesToPrint& pages) {
    // The default PagesToPrint has first 0 and is written as "pages none", which parsePagesToPrint
    // reads back as the same default.
    if (pages.first <= 0)
        return QStringLiteral("pages none");
    return QStringLiteral("pages %1-%2").arg(pages.first).arg(pages.last);
}

std::optional<PagesToPrint> parsePagesToPrint(QStringView line) {
    line = line.trimmed();
    if (line == u"pages none")
        return PagesToPrint{};
    if (!line.startsWith(u"pages "))
        return std::nullopt;
    // Six is the length of "pages " with its space, so "pages 3-7" hands on "3-7".
    return parsePageRange(line.sliced(6));
}

std::optional<PagesToPrint> parsePageRange(QStringView text) {
    const QList<QStringView> bounds = text.split(u'-');
    // "3-7" splits in two. "-3-7" gives three pieces and is refused here; "3-" gives an empty
    // second piece, which countIn refuses.
    if (bounds.size() != 2)
        return std::nullopt;
    const std::optional<int> first = countIn<int>(bounds.at(0));
    const std::optional<int> last = countIn<int>(bounds.at(1));
    if (!first || !last || *first < 1 || *last < *first)
        return std::nullopt;
    return PagesToPrint{*first, *last};
}

} // namespace PdfRenderProtocol
