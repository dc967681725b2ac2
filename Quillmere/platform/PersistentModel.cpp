/*
 * Reports a stored property's change to the model's context, if it has one.
 */
#include "platform/PersistentModel.h"

#include "platform/ModelContext.h"

PersistentModel::~PersistentModel() = default;

void PersistentModel::didChangeStoredProperty() {
    if (m_context)
        m_context->objectDidChange(this);
}
