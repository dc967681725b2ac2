#pragma once

#include <algorithm>
#include <memory>
#include <optional>

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

#include "store/FetchDescriptor.h"
#include "store/PersistentModel.h"

class StoreBackend;

// The main context of the store: one object per record (the identity map),
// the objects inserted, changed and deleted since the last save, and fetches
// over all of it. save() writes every pending change in one transaction; when
// it fails nothing reaches the disk and the changes stay pending.
class ModelContext : public QObject {
    Q_OBJECT
public:
    ~ModelContext() override;

    // Takes over a new object; it is written by the next save.
    template <class T> T* insert(std::unique_ptr<T> object) {
        T* raw = object.release();
        insertObject(raw);
        return raw;
    }
    // Deletes an object (and what cascades from it) at once from fetches and
    // relationships; the next save makes it permanent. The object itself stays
    // valid while the context lives.
    void remove(PersistentModel* object);

    // Writes every pending change in one transaction. When another program
    // holds the store, it gives up after a short wait (never freezing the
    // window) and returns false; lastSaveError() then says why.
    bool save();
    // Drops every change made since the last successful save, so that what
    // the context holds is again what the store holds: inserted objects leave
    // (and are destroyed later), deleted objects come back, changed objects
    // take back their saved values. Used after a failed save, so that nothing
    // the user was told has failed is written later by some other save.
    void rollback();
    bool hasChanges() const;
    QString lastError() const { return m_lastError; }
    // Why the last save failed; empty when it succeeded.
    QString lastSaveError() const { return m_lastSaveError; }

    // Every object of T that is not deleted, saved or not, filtered and sorted.
    template <class T>
    std::optional<QList<T*>> fetch(const FetchDescriptor<T>& descriptor = {}) const {
        const Objects* objects = objectsOf(T::entityDescription());
        if (!objects)
            return std::nullopt;
        QList<T*> result;
        result.reserve(objects->live.size());
        for (PersistentModel* object : objects->live) {
            T* typed = static_cast<T*>(object);
            if (!descriptor.predicate || descriptor.predicate(*typed))
                result.append(typed);
        }
        if (descriptor.sortBy) {
            std::stable_sort(result.begin(), result.end(),
                             [&](const T* a, const T* b) { return descriptor.sortBy(*a, *b); });
        }
        if (descriptor.fetchLimit >= 0 && result.size() > descriptor.fetchLimit)
            result.resize(descriptor.fetchLimit);
        return result;
    }

signals:
    // An object was inserted, deleted or had a stored property changed.
    void didChange();
    // A stored property of `object` changed, also when a rollback restores
    // it: one connection follows every object of the context.
    void objectChanged(PersistentModel* object);
    void didSave();

private:
    friend class PersistentModel;
    friend class ModelContainer;

    struct Objects {
        const EntityDescription* entity = nullptr;
        QList<PersistentModel*> live;            // store order, then insertion order
        QHash<qint64, PersistentModel*> byRowId; // saved objects
    };

    ModelContext(StoreBackend* backend, const QList<const EntityDescription*>& entities);
    bool load();
    StoreRecord readReferences(PersistentModel* object, const StoreRecord& record);
    StoreRecord rowRecordOf(const PersistentModel* object) const;
    std::optional<RowReference> rowReferenceTo(const PersistentModel* target) const;
    PersistentModel* objectAt(const std::optional<RowReference>& reference) const;
    void insertObject(PersistentModel* object);
    void objectDidChange(PersistentModel* object);
    const Objects* objectsOf(const EntityDescription& entity) const;
    Objects* objectsOf(const EntityDescription& entity);
    void removeRecursively(PersistentModel* object);
    void restoreSavedValues(PersistentModel* object);
    void putBackLive(PersistentModel* object);

    StoreBackend* m_backend;
    QList<Objects> m_objects; // in schema order
    QList<PersistentModel*> m_inserted;
    QList<PersistentModel*> m_updated;
    QSet<PersistentModel*> m_updatedSet;
    QList<PersistentModel*> m_deleted;
    // The values each saved object has on disk, for rollback(). Copies share
    // their text with the objects until a value changes.
    QHash<PersistentModel*, StoreRecord> m_saved;
    bool m_rollingBack = false;
    QString m_lastError;
    QString m_lastSaveError;
};
