// Ends the application while a worker waits for the main thread: the worker
// asks whether a photo whose file is missing can be read (only the main
// thread may restore it), and the main thread, busy elsewhere, never turns
// its event loop again. Prints the worker's answer; the process must end.
#include <cstdio>

#include <QCoreApplication>
#include <QFuture>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include "export/ExportHTML.h"

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillmere"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quillmere"));
    const QFuture<void> asking = QtConcurrent::run([] {
        const bool readable = ExportHTML::storedPhotoIsReadable(QStringLiteral("missing.jpg"));
        std::puts(readable ? "readable" : "unreadable");
        std::fflush(stdout);
    });
    // Long enough for the worker to ask; this thread answers nothing any more.
    QThread::msleep(300);
    Q_UNUSED(asking);
    return 0; // the application object waits for the worker as it goes
}
