// Quits, as Ctrl+Q does, while a helper renders a document whose photo never
// comes: the application object goes with the render still running. Prints
// "quit" once the event loop has ended; the process must then end normally,
// with the helper and the render's folder gone.
#include <cstdio>

#include <QCoreApplication>
#include <QTimer>

#include "export/ExportHTML.h"
#include "export/PDFExporter.h"

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillmere"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quillmere"));
    if (argc < 2)
        return 2;
    PDFExporter::setTimingsForTesting(50, 600000);
    PDFExporter::setPhotoDelayForTesting(600000);
    PDFExporter::renderHTMLToPDFFile(
        QStringLiteral("<html><body>") + ExportHTML::photoTag(QString::fromLocal8Bit(argv[1])) +
            QStringLiteral("</body></html>"),
        QStringLiteral("quit.pdf"), [](const std::optional<QString>&) { std::puts("ended"); });
    // Long enough for the helper to be at work on the page.
    QTimer::singleShot(2000, &application, &QCoreApplication::quit);
    const int code = application.exec();
    std::puts("quit");
    std::fflush(stdout);
    return code;
}
