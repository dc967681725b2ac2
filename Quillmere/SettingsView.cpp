/*
 * Shows a single fixed label as the settings page and keeps the environment it was given.
 */
#include "SettingsView.h"

#include <QLabel>
#include <QVBoxLayout>

// A placeholder until the settings screen lands.
SettingsView::SettingsView(const Environment& environment, QWidget* parent)
    : QWidget(parent), m_environment(environment) {
    setObjectName(QStringLiteral("settings"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("设置"), this));
}
