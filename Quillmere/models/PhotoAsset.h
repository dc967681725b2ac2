#pragma once

#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "store/ExternalBlob.h"
#include "store/PersistentModel.h"

// The bytes of one photo, kept in the store so they travel with the journal.
// The bytes live in a file of the store's own beside the database and are
// read only when asked for.
class PhotoAsset : public PersistentModel {
    Q_OBJECT
    Q_PROPERTY(QString id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QDateTime createdAt READ createdAt WRITE setCreatedAt NOTIFY createdAtChanged)
public:
    PhotoAsset(const QString& id, const QByteArray& data);

    static const EntityDescription& entityDescription();
    const EntityDescription& entity() const override { return entityDescription(); }

    QString id() const { return m_id; }
    // The bytes; empty when they cannot be read.
    QByteArray data() const;
    // The bytes, or none (with the reason) when the store's file of them
    // cannot be read whole.
    std::optional<QByteArray> readData(QString* errorDescription = nullptr) const;
    // What the bytes are, without reading them: new bytes, or the store's file.
    std::optional<QByteArray> pendingData() const { return m_pendingData; }
    ExternalBlob storedData() const { return m_blob; }
    QDateTime createdAt() const { return m_createdAt; }

    void setId(const QString& id);
    void setData(const QByteArray& data);
    void setCreatedAt(const QDateTime& createdAt);

signals:
    void idChanged();
    void dataChanged();
    void createdAtChanged();

protected:
    void readRecord(const StoreRecord& record) override;
    StoreRecord record() const override;
    void didSave(const StoreRecord& written) override;

private:
    PhotoAsset() = default;

    QString m_id;
    std::optional<QByteArray> m_pendingData; // set but not yet written
    ExternalBlob m_blob;                     // what the store holds
    QDateTime m_createdAt;
};
