/*
 * Keeps one variant per entity column and converts the reference columns.
 */
#include "store/StoreRecord.h"

StoreRecord::StoreRecord(const EntityDescription& entity)
    : m_entity(&entity), m_values(entity.columns.size()) {}

std::optional<RowReference> StoreRecord::reference(int column) const {
    const QVariant& value = m_values[column];
    // Compares the exact stored type, so an unset column, or one holding another type, reads as
    // none.
    if (value.metaType() != QMetaType::fromType<RowReference>())
        return std::nullopt;
    return value.value<RowReference>();
}

void StoreRecord::setReference(int column, const std::optional<RowReference>& target) {
    m_values[column] = target ? QVariant::fromValue(*target) : QVariant();
}
