/*
 * Picks the chat's fills from the theme and, for the send button, from whether sending is
 * possible; translucent fills share one helper and no state is kept.
 */
#include "chat/AIChatPalette.h"

#include "platform/style/SystemColors.h"
#include "theme/HexColor.h"

namespace AIChatPalette {

namespace {
// Scales the alpha the colour already has: 0.5 taken at 0.4 gives 0.2.
QColor atOpacity(QColor color, double opacity) {
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}
} // namespace

QColor assistantBubble(AppTheme theme) {
    QColor base(Qt::white);
    if (theme == AppTheme::graphite)
        base = colorFromHex(QStringLiteral("2A3038"));
    else if (theme == AppTheme::midnight)
        base = colorFromHex(QStringLiteral("232D4F"));
    return atOpacity(base, theme.isDark() ? 1.0 : 0.9);
}

QColor composerField(AppTheme theme) {
    return atOpacity(Qt::white, theme.isDark() ? 0.08 : 0.5);
}

QColor sendButton(AppTheme theme, bool canSend) {
    return canSend ? theme.accent() : atOpacity(SystemColors::gray(), 0.4);
}

} // namespace AIChatPalette
