#pragma once

#include <functional>
#include <optional>

#include <QString>

// Turns an HTML document into an A4 PDF file in the export folder. The page
// is rendered by the quillmere-pdf-render helper process (an off-screen web
// page with JavaScript, remote loads and file access off; the document's
// images come inline), so the web engine is loaded only when something is
// exported. Main thread only; returns at once and reports the written file's
// path, or none after printing "PDF 导出失败: " + the reason.
namespace PDFExporter {

using Completion = std::function<void(const std::optional<QString>& path)>;

// The whole-journal PDF: "Journal_" + today's date (year, abbreviated month,
// day, in the user's locale) + ".pdf".
void renderHTMLtoPDF(const QString& html, Completion done);
// The same with a file name of the caller's.
void renderHTMLToPDFFile(const QString& html, const QString& fileName, Completion done);

QString journalFileName(const QString& extension);

// The settling wait after the load (0.8 s) and the watchdog that ends a
// render that never finishes; tests shorten them.
void setTimingsForTesting(int settleMs, int watchdogMs);

// The helper program: beside the running program when it is installed,
// else where the build put it.
QString rendererPath();

} // namespace PDFExporter
