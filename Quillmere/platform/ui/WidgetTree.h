#pragma once

class QObject;

// Event filters that cover a whole widget and what comes into it later.
namespace WidgetTree {

// Installs `filter` on `object` and every widget below it when `object` is a
// widget. A filter that also calls this for the child of each ChildAdded
// event it sees keeps covering children added later.
void installEventFilter(QObject* object, QObject* filter);

} // namespace WidgetTree
