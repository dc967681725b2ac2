/*
 * Gives the defaults for models without references and passes property changes on to the owning
 * context.
 */
#include "store/PersistentModel.h"

#include "store/ModelContext.h"

PersistentModel::~PersistentModel() = default;

PersistentModel* PersistentModel::referencedObject(int column) const {
    Q_UNUSED(column);
    return nullptr;
}

void PersistentModel::readReference(int column, PersistentModel* target) {
    Q_UNUSED(column);
    Q_UNUSED(target);
}

void PersistentModel::didChangeStoredProperty() {
    // Without a context, a change is neither recorded nor announced.
    if (m_context)
        m_context->objectDidChange(this);
}
