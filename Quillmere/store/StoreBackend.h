#pragma once

#include <functional>
#include <optional>
#include <unordered_map>

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include "store/EntityDescription.h"
#include "store/SqliteDatabase.h"
#include "store/StoreRecord.h"

// The SQLite side of the store: one table per entity, external bytes in a
// folder beside the database file, the schema version in a metadata table.
// A file that is not a store of this schema version is an open error; it is
// never wiped or recreated.
class StoreBackend {
public:
    StoreBackend() = default;
    ~StoreBackend();
    StoreBackend(const StoreBackend&) = delete;
    StoreBackend& operator=(const StoreBackend&) = delete;

    // `filledDefaults`: the row lacked a value whose default is made fresh
    // (an id, a time), so the record differs from the row until it is saved.
    using RowHandler =
        std::function<void(qint64 rowId, const StoreRecord& record, bool filledDefaults)>;

    // Checks the file and makes a new store when there is none; reads only.
    bool open(const QString& path, const QList<const EntityDescription*>& entities,
              const QString& schemaVersion, const QString& cloudContainer);
    // After everything has loaded: allows writing, switches to the
    // write-ahead log and sweeps stale blob files.
    bool finishOpening();
    QString lastError() const { return m_lastError; }
    // Whether the last failure was another connection holding the store.
    bool lastFailureWasBusy() const { return m_lastFailureWasBusy; }
    QString blobDirectory() const { return m_blobDirectory; }
    SqliteDatabase& database() { return m_db; }

    // Reads every row of an entity, in row order. A reference reads as the
    // row it names, whether or not that row exists.
    bool loadAll(const EntityDescription& entity, const RowHandler& onRow);

    // A write transaction. New external bytes are written to their files as
    // rows are written; rollback() removes them again, commit() removes the
    // files of replaced and deleted bytes.
    bool begin();
    bool commit();
    void rollback();
    std::optional<qint64> insert(const StoreRecord& record, StoreRecord* written);
    bool update(qint64 rowId, const StoreRecord& record, StoreRecord* written);
    bool remove(const EntityDescription& entity, qint64 rowId);

private:
    bool createSchema(const QString& schemaVersion, const QString& cloudContainer);
    bool verifySchema(const QString& schemaVersion);
    bool verifyColumns(const EntityDescription& entity);
    bool bindRecord(SqliteStatement& stmt, const StoreRecord& record, StoreRecord* written);
    std::optional<QString> writeBlob(const QByteArray& bytes);
    QStringList blobNamesOf(const EntityDescription& entity, qint64 rowId);
    void removeStaleBlobs();
    SqliteStatement* cached(const QString& sql);
    bool fail(const QString& what);

    SqliteDatabase m_db;
    QList<const EntityDescription*> m_entities;
    QString m_blobDirectory;
    QString m_lastError;
    bool m_lastFailureWasBusy = false;
    QStringList m_sidecarsToRemove; // SQLite files this open made, until it succeeds
    std::unordered_map<std::string, SqliteStatement> m_statements;
    QStringList m_newBlobs;      // written in the open transaction
    QStringList m_obsoleteBlobs; // to remove once the transaction commits
    QFuture<void> m_sweep;       // stale blob files being removed
};
