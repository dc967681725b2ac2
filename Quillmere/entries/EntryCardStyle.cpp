/*
 * Maps a theme to the entry card's colours, and an entry's position to its entrance delay. The
 * card surface is chosen by theme value, while the other colours depend only on whether the theme
 * is dark.
 */
#include "entries/EntryCardStyle.h"

#include <algorithm>

#include "platform/style/SystemColors.h"
#include "theme/HexColor.h"

namespace EntryCardStyle {

namespace {
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(alpha);
    return color;
}
QColor grey(double white, double alpha = 1) {
    return withAlpha(QColor::fromRgbF(white, white, white), alpha);
}
} // namespace

QColor surface(AppTheme theme) {
    switch (theme.value()) {
    case AppTheme::midnight:
        return colorFromHex(QStringLiteral("232D4F"));
    case AppTheme::graphite:
        return colorFromHex(QStringLiteral("2A3038"));
    default:
        // Any theme not named above gets a white card, so a new dark theme needs its own case.
        return Qt::white;
    }
}

QColor border(AppTheme theme) {
    return theme.isDark() ? withAlpha(Qt::white, 0.08) : withAlpha(Qt::black, 0.08);
}

QColor shadow(AppTheme theme) {
    return withAlpha(Qt::black, theme.isDark() ? 0.12 : 0.04);
}

QColor inputFill(AppTheme theme) {
    return theme.isDark() ? withAlpha(Qt::white, 0.06) : grey(0.95);
}

QColor quietButtonFill(AppTheme theme) {
    // The platform's grey at 0.1 on light themes.
    return theme.isDark() ? withAlpha(Qt::white, 0.08) : withAlpha(SystemColors::gray(), 0.1);
}

QColor commentsFill(AppTheme theme) {
    // Half transparent on light themes: over the white surface, 0.94 comes out as about 0.97.
    return theme.isDark() ? withAlpha(Qt::white, 0.04) : grey(0.94, 0.5);
}

int entranceDelayMs(int entryIndex) {
    // Entry 3 waits 120 ms; from entry 10 on the delay stays at 400 ms, so long lists don't lag,
    // and a negative index waits 0.
    return std::clamp(entryIndex, 0, 10) * 40;
}

} // namespace EntryCardStyle
