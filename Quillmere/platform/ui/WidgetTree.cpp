/*
 * Installs one filter on a widget and, by recursion, on the widgets below it.
 */
#include "platform/ui/WidgetTree.h"

#include <QObject>

namespace WidgetTree {

void installEventFilter(QObject* object, QObject* filter) {
    // Children that are not widgets, such as layouts and timers, are skipped.
    if (!object->isWidgetType())
        return;
    object->installEventFilter(filter);
    for (QObject* child : object->children())
        installEventFilter(child, filter);
}

} // namespace WidgetTree
