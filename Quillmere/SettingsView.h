#pragma once

#include <QWidget>

#include "platform/Environment.h"

// The settings screen: theme, text size, statistics, cloud status, AI
// settings, export and about.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(const Environment& environment, QWidget* parent = nullptr);

private:
    Environment m_environment;
};
