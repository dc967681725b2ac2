#pragma once

#include <QColor>

#include "theme/AppTheme.h"

// The chat's own colours, which depend on the theme beyond its palette.
namespace AIChatPalette {

// The fill of an assistant bubble: a dark slate for graphite, a deep blue
// for midnight, white otherwise; opaque on dark themes, 0.9 on light ones.
QColor assistantBubble(AppTheme theme);
// The composer field: white at 0.08 on dark themes, at 0.5 on light ones.
QColor composerField(AppTheme theme);
// The send button: the accent while there is something to send, else grey.
QColor sendButton(AppTheme theme, bool canSend);

} // namespace AIChatPalette
