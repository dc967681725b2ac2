#pragma once

#include <QList>
#include <QObject>

#include "store/EntityDescription.h"
#include "store/StoreRecord.h"

class ModelContext;

// Base of every stored model type. An object belongs to at most one context;
// the context keeps one object per record, so two fetches of one record give
// the same object and equality is record identity (pointer equality).
class PersistentModel : public QObject {
    Q_OBJECT
public:
    ~PersistentModel() override;

    virtual const EntityDescription& entity() const = 0;

    ModelContext* modelContext() const { return m_context; }
    // The record's row in the store; 0 until the object has been saved.
    qint64 persistentRowId() const { return m_rowId; }
    bool isDeleted() const { return m_deleted; }

protected:
    PersistentModel() = default;

    // Called by setters after a stored property changed: the context marks the
    // object for the next save and tells its observers.
    void didChangeStoredProperty();

    // Loading and saving, implemented by each model type. A record's
    // references are the context's to write and to resolve: record() leaves
    // them out, and the context asks referencedObject() for them; after
    // readRecord() the context calls readReference() for every reference
    // whose object it found.
    virtual void readRecord(const StoreRecord& record) = 0;
    virtual StoreRecord record() const = 0;
    // The object reference column `column` points at; none by default.
    virtual PersistentModel* referencedObject(int column) const;
    // While loading: reference column `column` points at `target`.
    virtual void readReference(int column, PersistentModel* target);
    // Objects deleted together with this one (the cascade rule).
    virtual QList<PersistentModel*> cascadeOnDelete() const { return {}; }
    // Detaches the object from its relationships before it leaves the context.
    virtual void prepareForDeletion() {}
    // The record has reached the disk as `written`.
    virtual void didSave(const StoreRecord& written) { Q_UNUSED(written); }

private:
    friend class ModelContext;
    ModelContext* m_context = nullptr;
    qint64 m_rowId = 0;
    bool m_deleted = false;
};
