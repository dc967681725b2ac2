#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include "store/FetchDescriptor.h"
#include "store/ModelContext.h"

// The signal half of a live query (templates cannot declare signals).
class QueryBase : public QObject {
    Q_OBJECT
public:
    explicit QueryBase(ModelContext* context, QObject* parent = nullptr);

    ModelContext* context() const { return m_context; }

signals:
    // The results may have changed. Emitted once per turn of the event loop,
    // however many changes the context saw in it.
    void changed();

protected:
    bool takeDirty();

private:
    void contextDidChange();

    QPointer<ModelContext> m_context;
    bool m_dirty = true;
    bool m_notifyPending = false;
};

// A fetch that follows the context: results() fetches again after any change.
template <class T> class Query : public QueryBase {
public:
    explicit Query(ModelContext* context, FetchDescriptor<T> descriptor = {},
                   QObject* parent = nullptr)
        : QueryBase(context, parent), m_descriptor(std::move(descriptor)) {}

    const QList<T*>& results() {
        if (takeDirty() && context())
            m_results = context()->fetch(m_descriptor).value_or(QList<T*>());
        return m_results;
    }

private:
    FetchDescriptor<T> m_descriptor;
    QList<T*> m_results;
};
