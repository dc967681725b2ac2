#pragma once

#include <QColor>

#include "theme/AppTheme.h"

// The entry card's frame as each theme draws it, and its entrance timing.
namespace EntryCardStyle {

constexpr double kCornerRadius = 12;
constexpr int kEntranceMs = 350;
constexpr int kEntranceRise = 16;
constexpr double kPressedScale = 0.98;

// Not the page background: white on the light themes, a deep tone on the dark ones.
QColor surface(AppTheme theme);
QColor border(AppTheme theme);
QColor shadow(AppTheme theme);
// The comment input's and the panel buttons' fills.
QColor inputFill(AppTheme theme);
QColor quietButtonFill(AppTheme theme);
QColor commentsFill(AppTheme theme);

// Cards further down a day come in a little later, up to the eleventh.
int entranceDelayMs(int entryIndex);

} // namespace EntryCardStyle
