#include "app/ui/QuillmereApp.h"

#include <cstdlib>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>

#include "app/ui/MainWindow.h"
#include "models/PhotoStorage.h"
#include "models/QuillmereSchema.h"
#include "platform/Log.h"
#include "platform/files/ExportDirectory.h"
#include "platform/files/Paths.h"
#include "store/ModelContext.h"

namespace {

// Long enough for the entrance animations (0.6 s ease-out) to end.
constexpr int kScreenshotSettleMs = 700;

// A message box needs someone to read it: not on the off-screen platform,
// and not when the caller asked for none (scripts, tests).
bool canShowDialogs() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    if (qEnvironmentVariableIsSet("QUILLMERE_NO_DIALOGS"))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// Says why the app cannot start, on standard error and, when someone can
// read it, in a dialog; then ends the process.
[[noreturn]] void stopWithMessage(const QString& message,
                                  QMessageBox::Icon icon = QMessageBox::Critical) {
    Log::printError(message);
    if (canShowDialogs()) {
        QMessageBox box(icon, QStringLiteral("Quillmere"), message, QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    std::exit(EXIT_FAILURE);
}

} // namespace

QuillmereApp::QuillmereApp()
    : m_themeManager(std::make_unique<ThemeManager>()),
      m_aiSettings(std::make_unique<AISettings>()), m_storeLock(lockStore()),
      m_modelContainer(makeModelContainer()) {
    // Exports of earlier runs; nothing of this run exists yet.
    ExportDirectory::removeOlderThan();
    // A quit that bypasses the window's close (the session ending) still
    // saves what is pending; the window's close offers to stay when it fails.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        ModelContext* context = m_modelContainer->mainContext();
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [context] {
            if (context->hasChanges() && !context->save()) {
                const QString message = QStringLiteral("保存失败：") + context->lastError();
                Log::printError(message);
            }
        });
    }
}

std::unique_ptr<SingleInstance> QuillmereApp::lockStore() {
    const QString storePath = Paths::defaultStorePath();
    auto instance = std::make_unique<SingleInstance>(storePath);
    switch (instance->acquire()) {
    case SingleInstance::Result::Acquired:
        return instance;
    case SingleInstance::Result::HeldByAnother:
        instance->askRunningCopyToComeForward();
        stopWithMessage(
            QStringLiteral("Quillmere 已在运行，正在使用这份日记（%1）。请切换到已打开的 "
                           "Quillmere 窗口。")
                .arg(QDir::toNativeSeparators(storePath)),
            QMessageBox::Information);
    case SingleInstance::Result::Failed:
        break;
    }
    stopWithMessage(QStringLiteral("初始化 ModelContainer 失败: ") + instance->errorDescription());
}

QuillmereApp::~QuillmereApp() = default;

std::unique_ptr<ModelContainer> QuillmereApp::makeModelContainer() {
    QString error;
    std::unique_ptr<ModelContainer> container =
        QuillmereSchema::openContainer(Paths::defaultStorePath(), &error);
    if (!container)
        stopWithMessage(QStringLiteral("初始化 ModelContainer 失败: ") + error);
    return container;
}

Environment QuillmereApp::environment() const {
    return Environment{m_modelContainer->mainContext(), m_themeManager.get(), m_aiSettings.get()};
}

MainWindow* QuillmereApp::showMainWindow(QSize size) {
    m_window = std::make_unique<MainWindow>(environment());
    m_window->resize(size);
    ModelContext* context = m_modelContainer->mainContext();
    QObject::connect(m_window.get(), &MainWindow::firstFrameDrawn, m_window.get(), [context] {
        // The start-up benchmark times the process up to this line.
        if (qEnvironmentVariableIsSet("QUILLMERE_REPORT_FIRST_FRAME")) {
            Log::printLine(QStringLiteral("first frame drawn"));
        }
        launchTask(context);
    });
    QObject::connect(m_storeLock.get(), &SingleInstance::comeForwardRequested, m_window.get(),
                     [window = m_window.get()] {
                         if (window->isMinimized())
                             window->showNormal();
                         window->raise();
                         window->activateWindow();
                     });
    m_window->show();
    return m_window.get();
}

void QuillmereApp::takeScreenshot(const QString& path, QSize size) {
    MainWindow* window = showMainWindow(size);
    QObject::connect(window, &MainWindow::firstFrameDrawn, window, [window, path] {
        QTimer::singleShot(kScreenshotSettleMs, window, [window, path] {
            const QPixmap picture = window->grab();
            if (!picture.save(path, "PNG")) {
                Log::printError(QStringLiteral("无法写入截图 ") + path);
                QCoreApplication::exit(1);
                return;
            }
            QCoreApplication::exit(0);
        });
    });
}

void QuillmereApp::launchTask(ModelContext* context) {
    PhotoStorage::setModelContext(context);
    // Thousands of missing files (the first start after a restore) must not
    // hold up the window: they are written in the background.
    PhotoStorage::startWarmup();
}
