#include "platform/ui/WidgetTree.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QChildEvent>
#include <QLineEdit>
#include <QMenu>
#include <QObject>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace WidgetTree {

void installEventFilter(QObject* object, QObject* filter) {
    if (!object->isWidgetType())
        return;
    object->installEventFilter(filter);
    for (QObject* child : object->children())
        installEventFilter(child, filter);
}

void coverAddedChild(const QEvent* event, QObject* filter) {
    if (event->type() == QEvent::ChildAdded)
        installEventFilter(static_cast<const QChildEvent*>(event)->child(), filter);
}

namespace {
bool isTextEditor(const QObject* object) {
    return qobject_cast<const QPlainTextEdit*>(object) || qobject_cast<const QTextEdit*>(object);
}
} // namespace

bool isControl(const QObject* object) {
    if (qobject_cast<const QAbstractButton*>(object) ||
        qobject_cast<const QAbstractSlider*>(object) || qobject_cast<const QLineEdit*>(object) ||
        isTextEditor(object) || qobject_cast<const QMenu*>(object))
        return true;
    // A text editor's presses land on its viewport.
    return object->parent() && isTextEditor(object->parent());
}

} // namespace WidgetTree
