/*
 * Starts the Qt application, sets its name, organization and version before the app object exists,
 * then runs the event loop.
 */
#include <QApplication>

#include "QuillmereApp.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmere"));
    QApplication::setOrganizationName(QStringLiteral("Quillmere"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLMERE_VERSION));

    QuillmereApp app;
    app.showMainWindow();
    return application.exec();
}
