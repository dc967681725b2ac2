#pragma once

#include <optional>
#include <variant>

#include <QList>
#include <QString>
#include <QStringView>

// What the PDF helper (quillmere-pdf-render) and the app that runs it say to
// each other, one line of plain words at a time. The helper reports what it
// does on its standard output; every line it writes is a sign of life, by
// which the app tells a long render from a stalled one. A helper started to
// wait for its run reads one line from its standard input: the pages to
// print. Both sides write these lines only with format() and read them only
// with the parse functions below.
namespace PdfRenderProtocol {

// "load 40": the document has loaded this far, in percent.
struct Loading {
    int percent = 0;
    bool operator==(const Loading&) const = default;
};
// "photo 3": the photos served to the document so far.
struct PhotoServed {
    int count = 0;
    bool operator==(const PhotoServed&) const = default;
};
// "busy": the web engine's processes are at work.
struct Busy {
    bool operator==(const Busy&) const = default;
};
// "measured 120.50 240.25": how many pages the document fills, at least,
// above each entry asked for; each count goes with two decimals.
struct Measured {
    QList<double> pagesAbove;
    bool operator==(const Measured&) const = default;
};
// "measured wide": the document is wider than the page, so it is printed
// smaller, on fewer pages than its height tells.
struct MeasuredWide {
    bool operator==(const MeasuredWide&) const = default;
};
// "printing": the pages are being printed.
struct Printing {
    bool operator==(const Printing&) const = default;
};
// "run 42": the pages of the run printed (the first page that leads a
// later run not counted).
struct RunPrinted {
    int pages = 0;
    bool operator==(const RunPrinted&) const = default;
};
// "written 123456": the file is written, this many bytes.
struct Written {
    qint64 bytes = 0;
    bool operator==(const Written&) const = default;
};
// "empty": the run lies past the last page; no file is written.
struct NothingToPrint {
    bool operator==(const NothingToPrint&) const = default;
};

using Report = std::variant<Loading, PhotoServed, Busy, Measured, MeasuredWide, Printing,
                            RunPrinted, Written, NothingToPrint>;

// The line of a report, without its line feed.
QString format(const Report& report);
// The report a line holds (surrounding white space ignored); none for a line
// that holds no report.
std::optional<Report> parseReport(QStringView line);

// The run a waiting helper prints: "pages 3-7", or "pages none" when there
// is nothing for it to print (it then ends without writing a file).
struct PagesToPrint {
    int first = 0; // from 1; 0 for none
    int last = 0;  // may lie past the end of the document
    bool operator==(const PagesToPrint&) const = default;
};

// The line of a run, without its line feed.
QString format(const PagesToPrint& pages);
// The run a line holds (surrounding white space ignored); none for any other line.
std::optional<PagesToPrint> parsePagesToPrint(QStringView line);
// A run written "FIRST-LAST", with 1 <= FIRST <= LAST, as the helper's
// --pages option takes it too.
std::optional<PagesToPrint> parsePageRange(QStringView text);

} // namespace PdfRenderProtocol
