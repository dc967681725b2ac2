#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// The platform's tile for one choice among several: a rounded rectangle
// tinted grey, or tinted and outlined in the accent colour when chosen. The
// caller draws the tile's content over it.
namespace OptionTile {

struct Outline {
    double width = 1;
    double opacity = 1; // of the accent colour, when chosen
};

// `selection` runs from 0 (not chosen) to 1 (chosen), so that a change can
// fade; a pressed tile is shaded.
void paint(QPainter& painter, const QRectF& area, const QColor& accent, double selection,
           Outline outline, bool pressed = false);

} // namespace OptionTile
