#pragma once

#include <memory>

#include <QString>

#include "ai/AISettings.h"
#include "platform/ModelContainer.h"
#include "theme/ThemeManager.h"

// The objects that live as long as the process: the theme holder, the AI
// settings and the store container, made in this order at start-up.
class QuillmereApp {
public:
    // Stops the process when the store cannot be opened (there is no fallback store).
    QuillmereApp();
    ~QuillmereApp();

    static std::unique_ptr<ModelContainer> makeModelContainer();

    ThemeManager& themeManager() { return *m_themeManager; }
    AISettings& aiSettings() { return *m_aiSettings; }
    ModelContainer& modelContainer() { return *m_modelContainer; }

    // Shows the first window and runs the launch task once it is up.
    void showMainWindow();

private:
    std::unique_ptr<ThemeManager> m_themeManager;
    std::unique_ptr<AISettings> m_aiSettings;
    std::unique_ptr<ModelContainer> m_modelContainer;
};
