#pragma once

class QEvent;
class QObject;

// Event filters that cover a whole widget and what comes into it later.
namespace WidgetTree {

// Installs `filter` on `object` and every widget below it when `object` is a
// widget. A filter that also calls this for the child of each ChildAdded
// event it sees keeps covering children added later.
void installEventFilter(QObject* object, QObject* filter);
// Called by such a filter with each event it sees: a widget that was just
// added (a ChildAdded event) is covered too.
void coverAddedChild(const QEvent* event, QObject* filter);

// Whether a press on `object` is a control's own (a button, a scroll bar, a
// text field or editor, a menu) rather than one on the surface it sits on.
bool isControl(const QObject* object);

} // namespace WidgetTree
