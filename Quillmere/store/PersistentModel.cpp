#include "store/PersistentModel.h"

#include "store/ModelContext.h"

PersistentModel::~PersistentModel() = default;

void PersistentModel::didChangeStoredProperty() {
    if (m_context)
        m_context->objectDidChange(this);
}
