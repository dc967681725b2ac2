#pragma once

#include <QString>

#include "ai/AIProvider.h"

// The settings one request runs with; later edits of AISettings never reach it.
struct AISettingsSnapshot {
    AIProvider provider;
    QString apiKey;
    QString model;
    QString baseURL;
    QString systemPrompt;
};
