#pragma once

#include <memory>

#include <QDateTime>
#include <QSize>
#include <QString>

#include "ai/AISettings.h"
#include "app/SingleInstance.h"
#include "platform/Environment.h"
#include "store/ModelContainer.h"
#include "theme/ThemeManager.h"

class MainWindow;

// The objects that live as long as the process: the theme holder, the AI
// settings and the store container, made in this order at start-up, and
// the one window.
class QuillmereApp {
public:
    // Stops the process when the store cannot be opened (there is no fallback store).
    QuillmereApp();
    ~QuillmereApp();

    // Opens the store; on failure prints "初始化 ModelContainer 失败: " and the
    // reason, shows it to the user and ends the process with a failure code.
    static std::unique_ptr<ModelContainer> makeModelContainer();

    // One running copy per store: takes the lock file beside the store (a
    // lock left by a crashed copy is taken over). When another copy holds it,
    // asks that copy to bring its window forward, tells the user and ends the
    // process before the store is touched.
    static std::unique_ptr<SingleInstance> lockStore();

    ThemeManager& themeManager() { return *m_themeManager; }
    AISettings& aiSettings() { return *m_aiSettings; }
    ModelContainer& modelContainer() { return *m_modelContainer; }
    Environment environment() const;
    MainWindow* mainWindow() const { return m_window.get(); }

    // Shows the first window; the launch task runs once its first frame is drawn.
    MainWindow* showMainWindow(QSize size = QSize(1180, 820));
    // Shows the window off-screen, saves it as a PNG once its animations
    // have settled and quits (exit code 0, or 1 when the file cannot be written).
    void takeScreenshot(const QString& path, QSize size);

    // Connects the photo store to the main context, then starts writing out
    // photos that exist only as records, in the background.
    static void launchTask(ModelContext* context);

private:
    QDateTime m_started; // files of this run are newer
    std::unique_ptr<ThemeManager> m_themeManager;
    std::unique_ptr<AISettings> m_aiSettings;
    std::unique_ptr<SingleInstance> m_storeLock; // held while the store is open
    std::unique_ptr<ModelContainer> m_modelContainer;
    std::unique_ptr<MainWindow> m_window; // goes before the store it shows
};
