// quillmere-pdf-render: turns one HTML document into a PDF file. The app runs
// it as a separate process, so the web engine is loaded only when something
// is exported, and a crash of the engine never takes the journal with it.
//
//   quillmere-pdf-render [--settle MS] INPUT.html OUTPUT.pdf
//
// Exits 0 once OUTPUT.pdf is written; otherwise prints the reason on
// standard error and exits 1.
#include <cstdio>

#include <QFile>
#include <QGuiApplication>
#include <QStringList>

#include "pdf/PdfRenderJob.h"

namespace {

int fail(const QString& reason) {
    std::fputs((reason + QLatin1Char('\n')).toUtf8().constData(), stderr);
    return 1;
}

} // namespace

int main(int argc, char* argv[]) {
    PdfRenderJob::registerScheme();
    QGuiApplication application(argc, argv);

    QStringList arguments = application.arguments().mid(1);
    int settleMs = 800; // lets layout and inline images settle after the load
    if (arguments.size() >= 2 && arguments.first() == QLatin1String("--settle")) {
        bool ok = false;
        settleMs = arguments.at(1).toInt(&ok);
        if (!ok || settleMs < 0)
            return fail(QStringLiteral("无效的参数"));
        arguments = arguments.mid(2);
    }
    if (arguments.size() != 2)
        return fail(
            QStringLiteral("用法: quillmere-pdf-render [--settle MS] INPUT.html OUTPUT.pdf"));

    QFile input(arguments.at(0));
    if (!input.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("无法读取导出的文档: ") + input.errorString());
    PdfRenderJob job(input.readAll(), arguments.at(1), settleMs);
    input.close();

    int exitCode = 1;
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
