/*
 * Places the items in a single pass, tracking the next corner and the tallest item of the current
 * line.
 */
#include "entries/FlowArrangement.h"

FlowArrangement FlowArrangement::arrange(const QList<QSizeF>& sizes, double maxWidth,
                                         double spacing) {
    FlowArrangement result;
    result.points.reserve(sizes.size());
    double x = 0;
    double y = 0;
    double lineHeight = 0;
    double maxX = 0;
    for (const QSizeF& size : sizes) {
        // An item ending exactly on maxWidth stays on the line.
        if (x > 0 && maxWidth < x + size.width()) {
            y = (spacing + lineHeight) + y;
            lineHeight = 0;
            x = 0;
        }
        result.points.append(QPointF(x, y));
        if (lineHeight <= size.height())
            lineHeight = size.height();
        x = (spacing + size.width()) + x;
        if (maxX <= x)
            maxX = x;
    }
    result.size = QSizeF(maxX, lineHeight + y);
    return result;
}
