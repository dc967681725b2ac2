/*
 * Paints a choice's background as layers over one rounded shape: a grey tint, an accent tint, a
 * shade while pressed, and the outline last.
 */
#include "platform/ui/painted/OptionTile.h"

#include <QPainter>
#include <QPainterPath>

#include "platform/style/SystemColors.h"
#include "platform/ui/painted/Painting.h"

namespace OptionTile {

void paint(QPainter& painter, const QRectF& area, const QColor& accent, double selection,
           Outline outline, bool pressed) {
    // The outline lies wholly inside the area.
    const double inset = outline.width / 2;
    QPainterPath shape;
    shape.addRoundedRect(area.adjusted(inset, inset, -inset, -inset), 8, 8);
    // The two tints cross-fade: at a selection of 0.5 the grey has an opacity of 0.04 and the
    // accent 0.075. At either end just one of them shows.
    painter.fillPath(shape, Painting::withOpacity(SystemColors::gray(), 0.08 * (1 - selection)));
    painter.fillPath(shape, Painting::withOpacity(accent, 0.15 * selection));
    if (pressed)
        painter.fillPath(shape, Painting::withOpacity(SystemColors::label(false), 0.06));
    if (selection > 0) {
        painter.setPen(
            QPen(Painting::withOpacity(accent, outline.opacity * selection), outline.width));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    }
}

} // namespace OptionTile
