/*
 * Merges a burst of context changes into one later changed() signal; the dirty flag is set at once
 * and stays until taken.
 */
#include "store/Query.h"

#include <QTimer>

QueryBase::QueryBase(ModelContext* context, QObject* parent) : QObject(parent), m_context(context) {
    if (context)
        connect(context, &ModelContext::didChange, this, &QueryBase::contextDidChange);
}

bool QueryBase::takeDirty() {
    const bool dirty = m_dirty;
    m_dirty = false;
    return dirty;
}

void QueryBase::contextDidChange() {
    m_dirty = true;
    if (m_notifyPending)
        return;
    m_notifyPending = true;
    // With this as the timer's context, destroying the query drops the pending call.
    QTimer::singleShot(0, this, [this] {
        m_notifyPending = false;
        emit changed();
    });
}
