#include "AISettingsPageView.h"

#include <QLabel>
#include <QVBoxLayout>

// A placeholder until the AI settings page lands.
AISettingsPageView::AISettingsPageView(AISettings* aiSettings, AppTheme theme, QWidget* parent)
    : QWidget(parent), m_aiSettings(aiSettings), m_theme(theme) {
    setObjectName(QStringLiteral("aiSettingsPage"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("AI 设置"), this));
}
