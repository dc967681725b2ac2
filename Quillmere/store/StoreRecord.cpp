#include "store/StoreRecord.h"

#include "store/PersistentModel.h"

StoreRecord::StoreRecord(const EntityDescription& entity)
    : m_entity(&entity), m_values(entity.columns.size()) {}

PersistentModel* StoreRecord::reference(int column) const {
    return m_values[column].value<PersistentModel*>();
}

void StoreRecord::setReference(int column, PersistentModel* object) {
    m_values[column] = QVariant::fromValue(object);
}
