#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include "store/EntityDescription.h"
#include "store/ExternalBlob.h"

class PersistentModel;

// The values of one record, in the order of its entity's columns.
// References hold the referenced object (or none); external bytes hold either
// an ExternalBlob (unchanged bytes already on disk) or a QByteArray (new bytes).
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
    PersistentModel* reference(int column) const;
    ExternalBlob blob(int column) const { return m_values[column].value<ExternalBlob>(); }

    void setReference(int column, PersistentModel* object);

private:
    const EntityDescription* m_entity;
    QList<QVariant> m_values;
};
