#pragma once

class AISettings;
class ModelContext;
class ThemeManager;

// What the app hands down to every screen: the store's main context and the
// two process-wide settings holders. Screens take it by value and pass it on
// to the screens they make; nothing else travels this way.
struct Environment {
    ModelContext* modelContext = nullptr;
    ThemeManager* themeManager = nullptr;
    AISettings* aiSettings = nullptr;
};
