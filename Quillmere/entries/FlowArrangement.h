#pragma once

#include <QList>
#include <QPointF>
#include <QSizeF>

// Where a flow of items goes: left to right at their own sizes, a new line
// whenever the next item would run past the line width. The first item of a
// line never wraps, however wide it is. `spacing` follows every item within a
// line (the trailing one included in the width) and separates the lines.
struct FlowArrangement {
    QList<QPointF> points; // top-leading corner of every item, in item order
    QSizeF size;

    static FlowArrangement arrange(const QList<QSizeF>& sizes, double maxWidth, double spacing);
};
