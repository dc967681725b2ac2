/*
 * Creates the theme manager, the AI settings and the data store, and opens a window. The store is
 * opened inside the member initialiser list, so later code can use it without a null test; a
 * failure ends the process there.
 */
#include "QuillmereApp.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include "models/PhotoStorage.h"
#include "models/QuillmereSchema.h"
#include "platform/ModelContext.h"
#include "platform/Paths.h"

QuillmereApp::QuillmereApp()
    : m_themeManager(std::make_unique<ThemeManager>()),
      m_aiSettings(std::make_unique<AISettings>()),
      m_modelContainer(makeModelContainer()) {}

QuillmereApp::~QuillmereApp() = default;

std::unique_ptr<ModelContainer> QuillmereApp::makeModelContainer() {
    QString error;
    std::unique_ptr<ModelContainer> container =
        QuillmereSchema::openContainer(Paths::defaultStorePath(), &error);
    if (!container) {
        const QString message = QStringLiteral("初始化 ModelContainer 失败: ") + error;
        std::fputs((message + QLatin1Char('\n')).toUtf8().constData(), stderr);
        // A message box needs a QApplication, so without one, or with QUILLMERE_NO_DIALOGS set,
        // the text on stderr is the only report.
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) &&
            !qEnvironmentVariableIsSet("QUILLMERE_NO_DIALOGS"))
            QMessageBox::critical(nullptr, QStringLiteral("Quillmere"), message);
        std::exit(EXIT_FAILURE);
    }
    return container;
}

void QuillmereApp::showMainWindow() {
    auto* window = new QLabel(QStringLiteral("Quillmere"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(1024, 768);
    window->show();
    // Runs once events are processed; with the window as context it is dropped if the window is
    // deleted first.
    QTimer::singleShot(0, window, [this] {
        PhotoStorage::setModelContext(m_modelContainer->mainContext());
        PhotoStorage::warmup();
    });
}
