
/*
 * Turns the command line into one session: it parses the options, applies the process-wide
 * settings, then builds the app object and enters the event loop.
 */
#include <QApplication>

#include "app/LaunchOptions.h"
#include "app/ui/QuillmereApp.h"
#include "platform/AppLocale.h"
#include "platform/Device.h"
#include "platform/Log.h"
#include "platform/style/TextStyle.h"

int main(int argc, char* argv[]) {
    // A screenshot is drawn off-screen, with or without a display.
    if (LaunchOptions::requestsScreenshot(argc, argv))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmere"));
    QApplication::setOrganizationName(QStringLiteral("Quillmere"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLMERE_VERSION));

    QString error;
    const std::optional<LaunchOptions> options =
        LaunchOptions::parse(application.arguments(), &error);
    if (!options) {
        Log::printError(error);
        return 2;
    }
    // Must precede the window, because ContentView reads the idiom once, in its constructor.
    Device::setIdiom(options->idiom);
    AppLocale::install();
    QApplication::setFont(Fonts::system(13));

    // Declared after application, so it is destroyed first, while the QApplication still exists.
    QuillmereApp app;
    if (options->wantsScreenshot())
        app.takeScreenshot(options->screenshotPath, options->windowSize());
    else
        app.showMainWindow(options->windowSize());
    return application.exec();
}
