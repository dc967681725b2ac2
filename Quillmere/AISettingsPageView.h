#pragma once

#include <QWidget>

#include "theme/AppTheme.h"

class AISettings;

// The AI settings page pushed from the settings screen, with the local model
// section. Takes the theme as a value from its caller.
class AISettingsPageView : public QWidget {
    Q_OBJECT
public:
    AISettingsPageView(AISettings* aiSettings, AppTheme theme, QWidget* parent = nullptr);

private:
    AISettings* m_aiSettings;
    AppTheme m_theme;
};
