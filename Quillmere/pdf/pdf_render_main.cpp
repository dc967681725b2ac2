// quillmere-pdf-render: turns one HTML document into a PDF file. The app runs
// it as a separate process, so the web engine is loaded only when something
// is exported, and a crash of the engine never takes the journal with it.
//
//   quillmere-pdf-render [--settle MS] [--photos DIR] [--photo-delay MS]
//                        [--pages FIRST-LAST | --pages-from-input]
//                        INPUT.html OUTPUT.pdf
//   quillmere-pdf-render --measure-before INDEX,INDEX,... INPUT.html
//
// --photos serves quillmere-export://photo/NAME from DIR; --photo-delay holds
// every photo back (tests use it for a slow render). --pages prints only
// those pages (LAST may lie past the end); when FIRST is above 1 the file
// begins with page 1 as well, and a run past the last page writes no file
// and says "empty". --pages-from-input lets several helpers share one long
// document: the helper reads one line from standard input, "pages
// FIRST-LAST" or "pages none" (nothing to print: exits 0 without writing
// OUTPUT.pdf). --measure-before prints nothing: it reports how many pages
// the document fills above each of those entries (counted from 0), at least,
// or that the document is wider than the page, so printed smaller, and exits
// 0. A run printed is reported with the pages of it printed.
// While it works it writes one line per sign of life on standard output. The
// lines on standard input and output are those of export/PdfRenderProtocol.
// Exits 0 once OUTPUT.pdf is written (or there was nothing to write);
// otherwise prints the reason on standard error and exits 1.
#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

#include <QFile>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QStringList>

#include "export/PdfRenderProtocol.h"
#include "pdf/PdfRenderJob.h"
#include "platform/Log.h"

namespace {

int fail(const QString& reason) {
    Log::printError(reason);
    return 1;
}

void report(const PdfRenderProtocol::Report& progress) {
    Log::printLine(PdfRenderProtocol::format(progress));
}

bool parseMs(const QString& text, int* ms) {
    bool ok = false;
    *ms = text.toInt(&ok);
    return ok && *ms >= 0;
}

// The run this helper prints, given on standard input; it may come before
// the document has loaded.
void readPagesFromInput(PdfRenderJob* job) {
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, job);
    auto* pending = new QByteArray;
    QObject::connect(notifier, &QObject::destroyed, [pending] { delete pending; });
    QObject::connect(notifier, &QSocketNotifier::activated, job, [job, notifier, pending] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            // The app went away or closed the line without an answer.
            notifier->setEnabled(false);
            QCoreApplication::exit(1);
            return;
        }
        pending->append(buffer, n);
        const qsizetype end = pending->indexOf('\n');
        if (end < 0)
            return;
        notifier->setEnabled(false);
        const std::optional<PdfRenderProtocol::PagesToPrint> pages =
            PdfRenderProtocol::parsePagesToPrint(QString::fromLatin1(pending->left(end)));
        if (pages) {
            job->printPages(pages->first, pages->last);
        } else {
            fail(QStringLiteral("无效的页码"));
            QCoreApplication::exit(1);
        }
    });
}

} // namespace

int main(int argc, char* argv[]) {
    // Ends with the app that started it, also when the app is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    PdfRenderJob::allowRunningAsRoot();
    PdfRenderJob::keepRendererInForeground();
    PdfRenderJob::registerScheme();
    QGuiApplication application(argc, argv);

    QStringList arguments = application.arguments().mid(1);
    PdfRenderJob::Options options;
    while (arguments.size() > 1 && arguments.first().startsWith(QLatin1String("--"))) {
        const QString option = arguments.takeFirst();
        if (option == QLatin1String("--pages-from-input")) {
            options.waitForPages = true;
            continue;
        }
        const QString value = arguments.takeFirst();
        bool ok = true;
        if (option == QLatin1String("--settle"))
            ok = parseMs(value, &options.settleMs);
        else if (option == QLatin1String("--photo-delay"))
            ok = parseMs(value, &options.photoDelayMs);
        else if (option == QLatin1String("--pages")) {
            const std::optional<PdfRenderProtocol::PagesToPrint> pages =
                PdfRenderProtocol::parsePageRange(value);
            ok = pages.has_value();
            if (pages) {
                options.firstPage = pages->first;
                options.lastPage = pages->last;
            }
        } else if (option == QLatin1String("--photos"))
            options.photosDirectory = value;
        else if (option == QLatin1String("--measure-before")) {
            for (const QString& index : value.split(QLatin1Char(','))) {
                int entry = 0;
                ok = ok && parseMs(index, &entry);
                options.measureBefore.append(entry);
            }
        } else
            ok = false;
        if (!ok)
            return fail(QStringLiteral("无效的参数"));
    }
    const bool measuring = !options.measureBefore.isEmpty();
    if (arguments.size() != (measuring ? 1 : 2))
        return fail(QStringLiteral("用法: quillmere-pdf-render [--settle MS] [--photos DIR] "
                                   "[--photo-delay MS] [--pages FIRST-LAST | "
                                   "--pages-from-input] INPUT.html OUTPUT.pdf\n"
                                   "      quillmere-pdf-render --measure-before INDEX,... "
                                   "INPUT.html"));

    QFile input(arguments.at(0));
    if (!input.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("无法读取导出的文档: ") + input.errorString());
    PdfRenderJob job(input.readAll(), measuring ? QString() : arguments.at(1), options);
    input.close();

    int exitCode = 1;
    QObject::connect(&job, &PdfRenderJob::progressed, &application, &report);
    QObject::connect(&job, &PdfRenderJob::finished, &application,
                     [&](bool ok, const QString& reason) {
                         if (!ok)
                             fail(reason);
                         exitCode = ok ? 0 : 1;
                         QCoreApplication::exit(exitCode);
                     });
    if (options.waitForPages)
        readPagesFromInput(&job);
    job.start();
    application.exec();
    return exitCode;
}
