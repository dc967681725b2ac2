/*
 * Builds a page with one fixed label and stores its arguments; the settings and the journal
 * context are not read after that, so a null settings pointer is never followed.
 */
#include "AIChatView.h"

#include <QLabel>
#include <QVBoxLayout>

// A placeholder until the chat screen lands.
AIChatView::AIChatView(AISettings* aiSettings, const QString& journalContext,
                       const Environment& environment, QWidget* parent)
    : QWidget(parent), m_aiSettings(aiSettings), m_journalContext(journalContext),
      m_environment(environment) {
    setObjectName(QStringLiteral("aiChat"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("AI 对话"), this));
}
