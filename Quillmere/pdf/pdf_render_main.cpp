// quillmere-pdf-render: turns one HTML document into a PDF file. The app runs
// it as a separate process, so the web engine is loaded only when something
// is exported, and a crash of the engine never takes the journal with it.
//
//   quillmere-pdf-render [--settle MS] [--photos DIR] [--photo-delay MS]
//                        INPUT.html OUTPUT.pdf
//
// --photos serves quillmere-export://photo/NAME from DIR; --photo-delay holds
// every photo back (tests use it for a slow render).
// While it works it writes one line per sign of life on standard output
// ("load 40", "photo 3", "busy", "printing", "written 123456"). Exits 0 once
// OUTPUT.pdf is written; otherwise prints the reason on standard error and
// exits 1.
#include <csignal>
#include <cstdio>

#include <sys/prctl.h>

#include <QFile>
#include <QGuiApplication>
#include <QStringList>

#include "pdf/PdfRenderJob.h"

namespace {

int fail(const QString& reason) {
    std::fputs((reason + QLatin1Char('\n')).toUtf8().constData(), stderr);
    return 1;
}

void report(const QString& event) {
    std::fputs((event + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

bool parseMs(const QString& text, int* ms) {
    bool ok = false;
    *ms = text.toInt(&ok);
    return ok && *ms >= 0;
}

} // namespace

int main(int argc, char* argv[]) {
    // Ends with the app that started it, also when the app is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    PdfRenderJob::allowRunningAsRoot();
    PdfRenderJob::registerScheme();
    QGuiApplication application(argc, argv);

    QStringList arguments = application.arguments().mid(1);
    PdfRenderJob::Options options;
    while (arguments.size() > 2 && arguments.first().startsWith(QLatin1String("--"))) {
        const QString option = arguments.takeFirst();
        const QString value = arguments.takeFirst();
        bool ok = true;
        if (option == QLatin1String("--settle"))
            ok = parseMs(value, &options.settleMs);
        else if (option == QLatin1String("--photo-delay"))
            ok = parseMs(value, &options.photoDelayMs);
        else if (option == QLatin1String("--photos"))
            options.photosDirectory = value;
        else
            ok = false;
        if (!ok)
            return fail(QStringLiteral("无效的参数"));
    }
    if (arguments.size() != 2)
        return fail(QStringLiteral("用法: quillmere-pdf-render [--settle MS] [--photos DIR] "
                                   "[--photo-delay MS] INPUT.html OUTPUT.pdf"));

    QFile input(arguments.at(0));
    if (!input.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("无法读取导出的文档: ") + input.errorString());
    PdfRenderJob job(input.readAll(), arguments.at(1), options);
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
    job.start();
    application.exec();
    return exitCode;
}
