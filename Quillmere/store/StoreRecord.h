#pragma once

#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include "store/EntityDescription.h"
#include "store/ExternalBlob.h"
#include "store/RowReference.h"

// The values of one record, in the order of its entity's columns, as the
// row layer reads and writes them. References hold the row they point at
// (or none), never an object; external bytes hold either an ExternalBlob
// (unchanged bytes already on disk) or a QByteArray (new bytes).
class StoreRecord {
public:
    explicit StoreRecord(const EntityDescription& entity);

    const EntityDescription& entity() const { return *m_entity; }

    QVariant value(int column) const { return m_values.value(column); }
    void setValue(int column, QVariant value) { m_values[column] = std::move(value); }

    QUuid uuid(int column) const { return m_values[column].toUuid(); }
    QString text(int column) const { return m_values[column].toString(); }
    qint64 integer(int column) const { return m_values[column].toLongLong(); }
    QDateTime date(int column) const { return m_values[column].toDateTime(); }
    QStringList stringList(int column) const { return m_values[column].toStringList(); }
    std::optional<RowReference> reference(int column) const;
    ExternalBlob blob(int column) const { return m_values[column].value<ExternalBlob>(); }

    void setReference(int column, const std::optional<RowReference>& target);

private:
    const EntityDescription* m_entity;
    QList<QVariant> m_values;
};
