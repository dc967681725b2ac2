/*
 * Declares a chat widget that copies the journal text and environment but only borrows the
 * settings object, which it never deletes.
 */
#pragma once

#include <QString>
#include <QWidget>

#include "platform/Environment.h"

class AISettings;

// The AI chat about the recent entries (`journalContext`).
class AIChatView : public QWidget {
    Q_OBJECT
public:
    AIChatView(AISettings* aiSettings, const QString& journalContext, const Environment& environment,
               QWidget* parent = nullptr);

private:
    AISettings* m_aiSettings;
    QString m_journalContext;
    Environment m_environment;
};
