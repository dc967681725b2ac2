#pragma once

#include <QColor>

// The platform's semantic colours in its light or dark appearance, for the
// parts of a screen that use the system's own colours instead of the theme's.
// A screen picks the appearance from its theme (AppTheme::isDark).
namespace SystemColors {

QColor label(bool dark);
QColor secondaryLabel(bool dark);
QColor placeholder(bool dark);
QColor separator(bool dark);
QColor background(bool dark);
QColor groupedBackground(bool dark);
QColor secondaryGroupedBackground(bool dark);
// The opaque grey that tints inactive fills ("gray" at some opacity).
QColor gray();
QColor red(bool dark);
QColor green(bool dark);
QColor blue(bool dark);

} // namespace SystemColors
