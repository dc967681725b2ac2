#include "store/ModelContext.h"

#include <QMetaProperty>

#include "store/StoreBackend.h"

ModelContext::ModelContext(StoreBackend* backend, const QList<const EntityDescription*>& entities)
    : m_backend(backend) {
    for (const EntityDescription* entity : entities)
        m_objects.append(Objects{entity, {}, {}});
}

ModelContext::~ModelContext() {
    // Children are deleted by QObject; relationships between them must not
    // reach objects already gone, so detach every object from its context first.
    for (QObject* child : children()) {
        if (auto* object = qobject_cast<PersistentModel*>(child))
            object->m_context = nullptr;
    }
}

const ModelContext::Objects* ModelContext::objectsOf(const EntityDescription& entity) const {
    for (const Objects& objects : m_objects) {
        if (objects.entity == &entity)
            return &objects;
    }
    return nullptr;
}

ModelContext::Objects* ModelContext::objectsOf(const EntityDescription& entity) {
    return const_cast<Objects*>(std::as_const(*this).objectsOf(entity));
}

// Entities load in schema order, so a reference finds the objects of the
// entities before its own.
bool ModelContext::load() {
    for (Objects& objects : m_objects) {
        const auto adopt = [&](qint64 rowId, const StoreRecord& record, bool filledDefaults) {
            std::unique_ptr<PersistentModel> object = objects.entity->make();
            object->readRecord(record);
            PersistentModel* raw = object.release();
            raw->setParent(this);
            raw->m_context = this;
            raw->m_rowId = rowId;
            objects.live.append(raw);
            objects.byRowId.insert(rowId, raw);
            m_saved.insert(raw, readReferences(raw, record));
            // Fresh defaults (ids, times) go to disk with the first save.
            if (filledDefaults) {
                m_updatedSet.insert(raw);
                m_updated.append(raw);
            }
        };
        const bool ok = m_backend->loadAll(*objects.entity, adopt);
        if (!ok) {
            m_lastError = m_backend->lastError();
            return false;
        }
    }
    return true;
}

// Points a loaded object's references at the objects of their rows. A row
// that is not there reads as none, and the record kept for rollback says so,
// so that no object saved later under that row id is taken for it.
StoreRecord ModelContext::readReferences(PersistentModel* object, const StoreRecord& record) {
    StoreRecord saved = record;
    const QList<ColumnDescription>& columns = object->entity().columns;
    for (int column = 0; column < columns.size(); ++column) {
        if (columns[column].kind != ColumnDescription::Kind::Reference)
            continue;
        const std::optional<RowReference> reference = record.reference(column);
        if (PersistentModel* target = objectAt(reference))
            object->readReference(column, target);
        else if (reference)
            saved.setReference(column, std::nullopt);
    }
    return saved;
}

// The object's record as the row layer writes it, with every reference
// written as the row of the object it points at.
StoreRecord ModelContext::rowRecordOf(const PersistentModel* object) const {
    StoreRecord record = object->record();
    const QList<ColumnDescription>& columns = object->entity().columns;
    for (int column = 0; column < columns.size(); ++column) {
        if (columns[column].kind == ColumnDescription::Kind::Reference)
            record.setReference(column, rowReferenceTo(object->referencedObject(column)));
    }
    return record;
}

// None when there is no row to point at: no object, a deleted one, one not
// saved yet, or one of another context.
std::optional<RowReference> ModelContext::rowReferenceTo(const PersistentModel* target) const {
    if (!target || target->m_context != this || target->m_deleted || target->m_rowId == 0)
        return std::nullopt;
    return RowReference{target->entity().name, target->m_rowId};
}

PersistentModel* ModelContext::objectAt(const std::optional<RowReference>& reference) const {
    if (!reference)
        return nullptr;
    for (const Objects& objects : m_objects) {
        if (objects.entity->name == reference->entity)
            return objects.byRowId.value(reference->rowId);
    }
    return nullptr;
}

void ModelContext::insertObject(PersistentModel* object) {
    if (!object || object->m_context) {
        return;
    }
    Objects* objects = objectsOf(object->entity());
    Q_ASSERT(objects);
    object->setParent(this);
    object->m_context = this;
    objects->live.append(object);
    m_inserted.append(object);
    emit didChange();
}

void ModelContext::remove(PersistentModel* object) {
    if (!object || object->m_context != this || object->m_deleted)
        return;
    removeRecursively(object);
    emit didChange();
}

void ModelContext::removeRecursively(PersistentModel* object) {
    if (object->m_deleted)
        return;
    for (PersistentModel* dependent : object->cascadeOnDelete())
        removeRecursively(dependent);
    object->prepareForDeletion();
    object->m_deleted = true;
    objectsOf(object->entity())->live.removeOne(object);
    if (m_updatedSet.remove(object))
        m_updated.removeOne(object);
    if (!m_inserted.removeOne(object))
        m_deleted.append(object);
}

void ModelContext::objectDidChange(PersistentModel* object) {
    emit objectChanged(object);
    if (object->m_deleted || m_rollingBack)
        return;
    if (object->m_rowId != 0 && !m_updatedSet.contains(object)) {
        m_updatedSet.insert(object);
        m_updated.append(object);
    }
    emit didChange();
}

bool ModelContext::hasChanges() const {
    return !m_inserted.isEmpty() || !m_updated.isEmpty() || !m_deleted.isEmpty();
}

bool ModelContext::save() {
    if (!hasChanges()) {
        m_lastSaveError.clear();
        return true;
    }
    if (!m_backend->begin()) {
        m_lastError = m_lastSaveError = m_backend->lastError();
        return false;
    }

    QList<PersistentModel*> assigned; // objects that got a row id in this attempt
    QList<std::pair<PersistentModel*, StoreRecord>> written;
    bool ok = true;

    // Inserts go entity by entity in schema order, so a reference always finds
    // the row id of what it points at, also of an object inserted in this save.
    for (const Objects& objects : std::as_const(m_objects)) {
        for (PersistentModel* object : std::as_const(m_inserted)) {
            if (!ok || &object->entity() != objects.entity)
                continue;
            const StoreRecord record = rowRecordOf(object);
            StoreRecord out = record;
            const std::optional<qint64> rowId = m_backend->insert(record, &out);
            if (!rowId) {
                ok = false;
                break;
            }
            object->m_rowId = *rowId;
            assigned.append(object);
            written.append({object, out});
        }
    }
    for (PersistentModel* object : std::as_const(m_updated)) {
        if (!ok)
            break;
        const StoreRecord record = rowRecordOf(object);
        StoreRecord out = record;
        ok = m_backend->update(object->m_rowId, record, &out);
        if (ok)
            written.append({object, out});
    }
    for (PersistentModel* object : std::as_const(m_deleted)) {
        if (!ok)
            break;
        ok = m_backend->remove(object->entity(), object->m_rowId);
    }
    if (ok)
        ok = m_backend->commit();

    if (!ok) {
        m_lastError = m_lastSaveError = m_backend->lastError();
        m_backend->rollback();
        for (PersistentModel* object : std::as_const(assigned))
            object->m_rowId = 0;
        return false;
    }

    for (PersistentModel* object : std::as_const(m_inserted))
        objectsOf(object->entity())->byRowId.insert(object->m_rowId, object);
    for (PersistentModel* object : std::as_const(m_deleted)) {
        objectsOf(object->entity())->byRowId.remove(object->m_rowId);
        m_saved.remove(object);
    }
    for (const auto& [object, record] : std::as_const(written))
        m_saved.insert(object, record);
    m_inserted.clear();
    m_updated.clear();
    m_updatedSet.clear();
    m_deleted.clear();
    m_lastError.clear();
    m_lastSaveError.clear();
    for (auto& [object, record] : written)
        object->didSave(record);
    emit didSave();
    return true;
}

void ModelContext::rollback() {
    if (!hasChanges())
        return;
    m_rollingBack = true; // the setters used below must not mark anything again
    // Deleted objects return in the reverse order of their deletion: an owner
    // is back before what was deleted with it refers to it again.
    for (auto it = m_deleted.crbegin(); it != m_deleted.crend(); ++it) {
        PersistentModel* object = *it;
        object->m_deleted = false;
        putBackLive(object);
        restoreSavedValues(object);
    }
    for (PersistentModel* object : std::as_const(m_updated))
        restoreSavedValues(object);
    for (auto it = m_inserted.crbegin(); it != m_inserted.crend(); ++it) {
        PersistentModel* object = *it;
        object->prepareForDeletion();
        object->m_deleted = true;
        objectsOf(object->entity())->live.removeOne(object);
        object->m_context = nullptr;
        // Views may still hold it until they hear of the change.
        object->deleteLater();
    }
    m_inserted.clear();
    m_updated.clear();
    m_updatedSet.clear();
    m_deleted.clear();
    m_rollingBack = false;
    emit didChange();
}

void ModelContext::putBackLive(PersistentModel* object) {
    // Saved objects keep store (row) order ahead of unsaved ones.
    QList<PersistentModel*>& live = objectsOf(object->entity())->live;
    qsizetype at = 0;
    while (at < live.size() && live[at]->m_rowId != 0 && live[at]->m_rowId < object->m_rowId)
        ++at;
    live.insert(at, object);
}

void ModelContext::restoreSavedValues(PersistentModel* object) {
    const auto saved = m_saved.constFind(object);
    if (saved == m_saved.cend())
        return;
    // Through the model's own properties, so that whoever shows the object
    // hears of every value that changes back.
    const QMetaObject* meta = object->metaObject();
    const QList<ColumnDescription>& columns = object->entity().columns;
    for (int column = 0; column < columns.size(); ++column) {
        const int index = meta->indexOfProperty(columns[column].name.toUtf8().constData());
        if (index < 0)
            continue;
        const QMetaProperty property = meta->property(index);
        if (!property.isWritable())
            continue;
        if (columns[column].kind == ColumnDescription::Kind::Reference) {
            // A pointer property of the referenced model type (QObject first
            // base, so the pointer value is the same).
            QObject* target = objectAt(saved->reference(column));
            const QMetaObject* type = property.metaType().metaObject();
            if (target && (!type || !target->metaObject()->inherits(type)))
                continue;
            property.write(object, QVariant(property.metaType(), &target));
        } else {
            property.write(object, saved->value(column));
        }
    }
}
