/*
 * Alternates event processing with explicit deferred deletes, which processEvents() alone can
 * leave pending.
 */
#include "Settle.h"

#include <QCoreApplication>
#include <QEvent>

void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
