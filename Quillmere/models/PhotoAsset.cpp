/*
 * Keeps a photo's bytes in one of two places: in memory while they are new, or behind a blob
 * handle once the store has written them. Saving runs in order: record() hands over the new bytes,
 * then didSave() takes the written handle and drops the memory copy.
 */
#include "models/PhotoAsset.h"

namespace {
// These values index the column list in entityDescription(), so both must keep the same order: Id
// is 0, Data 1, CreatedAt 2.
enum Column { Id, Data, CreatedAt };
}

const EntityDescription& PhotoAsset::entityDescription() {
    using Kind = ColumnDescription::Kind;
    static const EntityDescription description{
        QStringLiteral("PhotoAsset"),
        {
            {QStringLiteral("id"), Kind::Text, QString(), {}},
            {QStringLiteral("data"), Kind::ExternalBytes, {}, {}},
            {QStringLiteral("createdAt"), Kind::Date, {}, {}},
        },
        [] { return std::unique_ptr<PersistentModel>(new PhotoAsset()); },
    };
    return description;
}

// Even an empty array counts as pending here, because the optional is set either way.
PhotoAsset::PhotoAsset(const QString& id, const QByteArray& data)
    : m_id(id), m_pendingData(data), m_createdAt(QDateTime::currentDateTimeUtc()) {}

QByteArray PhotoAsset::data() const {
    return readData().value_or(QByteArray());
}

std::optional<QByteArray> PhotoAsset::readData(QString* errorDescription) const {
    if (m_pendingData)
        return *m_pendingData;
    return m_blob.read(errorDescription);
}

void PhotoAsset::setId(const QString& id) {
    if (m_id == id)
        return;
    m_id = id;
    emit idChanged();
    didChangeStoredProperty();
}

// Unlike the other setters this one doesn't compare first, so setting equal bytes still signals
// and marks a change.
void PhotoAsset::setData(const QByteArray& data) {
    m_pendingData = data;
    emit dataChanged();
    didChangeStoredProperty();
}

void PhotoAsset::setCreatedAt(const QDateTime& createdAt) {
    if (m_createdAt == createdAt)
        return;
    m_createdAt = createdAt;
    emit createdAtChanged();
    didChangeStoredProperty();
}

// Fields are assigned directly, because going through the setters would mark a freshly loaded
// photo as changed.
void PhotoAsset::readRecord(const StoreRecord& record) {
    m_id = record.text(Id);
    m_blob = record.blob(Data);
    m_createdAt = record.date(CreatedAt);
}

StoreRecord PhotoAsset::record() const {
    StoreRecord record(entityDescription());
    record.setValue(Id, m_id);
    // Without new bytes the handle itself goes into the record, so changing only the id doesn't
    // read the photo.
    record.setValue(Data, m_pendingData ? QVariant(*m_pendingData) : QVariant::fromValue(m_blob));
    record.setValue(CreatedAt, m_createdAt);
    return record;
}

void PhotoAsset::didSave(const StoreRecord& written) {
    m_blob = written.blob(Data);
    m_pendingData.reset();
}
