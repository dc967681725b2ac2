#pragma once

#include <QString>

// The built-in persona prompt of the AI companion.
const QString& defaultSystemPrompt();
