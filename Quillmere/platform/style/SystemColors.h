#pragma once

#include <QColor>

// The platform's semantic colours in its light or dark appearance, for the
// parts of a screen that use the system's own colours instead of the theme's.
// Every screen asks here for a system colour by its role; none writes one out.
// A screen picks the appearance from its theme (AppTheme::isDark); the grouped
// sheets that always show the light system style pass false.
namespace SystemColors {

QColor label(bool dark);
QColor secondaryLabel(bool dark);
QColor placeholder(bool dark);
// Disabled text and the chevrons of grouped rows.
QColor tertiaryLabel(bool dark);
// Titles above the sections of a grouped list.
QColor sectionHeader(bool dark);
QColor separator(bool dark);
// The hairline under a sheet's header and around its fields: lighter than a
// list's separator.
QColor sheetSeparator(bool dark);
// The platform's own separator, translucent over whatever lies under it;
// dividers draw it at a further opacity of their own.
QColor translucentSeparator(bool dark);
QColor background(bool dark);
QColor groupedBackground(bool dark);
QColor secondaryGroupedBackground(bool dark);
// A grouped row while it is pressed.
QColor pressedCell(bool dark);
// Translucent fills and foregrounds for placeholders drawn on any surface.
QColor quaternaryFill(bool dark);
QColor tertiaryForeground(bool dark);
// The opaque grey that tints inactive fills ("gray" at some opacity).
QColor gray();
QColor red(bool dark);
QColor orange(bool dark);
QColor yellow(bool dark);
QColor green(bool dark);
QColor blue(bool dark);

} // namespace SystemColors
