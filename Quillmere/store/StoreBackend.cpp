/*
 * Keeps records in one SQLite file and their ExternalBytes values as separate files in a directory
 * beside it. open() checks the path, then verifies the schema or creates it; loadAll() reads a
 * table and decodes it partly on the thread pool; finishOpening() then readies the store for
 * saving. A save runs insert(), update() and remove() between begin() and commit() or rollback().
 * Those two also settle the files: m_newBlobs are deleted on rollback, m_obsoleteBlobs after a
 * commit.
 */
#include "store/StoreBackend.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include "platform/files/AtomicFile.h"
#include "store/ColumnCodec.h"
#include "store/Utf8Text.h"

namespace {

// Key and value pairs about the store itself. Whether this table exists decides in open() between
// verifying a schema and creating one.
const QString kMetadataTable = QStringLiteral("Z_METADATA");
// The first 16 bytes of every SQLite database file.
const QByteArray kSqliteHeader("SQLite format 3", 16);
// The store is used on the main thread: a lock held elsewhere makes a save
// fail soon, with its reason, instead of freezing the window.
constexpr int kBusyTimeoutMs = 100;
const QString kRowIdColumn = QStringLiteral("Z_PK");

// Doubling the inner quotes keeps any name a single identifier: a"b becomes "a""b".
QString quoted(const QString& identifier) {
    return QLatin1Char('"') +
           QString(identifier).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

// Turns it's into 'it''s'. Needed where SQL takes no bound parameter, as in the DEFAULT clauses of
// CREATE TABLE.
QString sqlLiteral(const QString& text) {
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) +
           QLatin1Char('\'');
}

// An Integer column n with default 3 becomes "n" INTEGER DEFAULT 3. References, ids, dates and
// blobs get no default and so hold NULL when nothing is written; decodeRows() settles what NULL
// means for each kind.
QString columnDefinition(const ColumnDescription& column) {
    using Kind = ColumnDescription::Kind;
    QString sql = quoted(column.name);
    switch (column.kind) {
    case Kind::Integer:
        sql += QStringLiteral(" INTEGER DEFAULT %1").arg(column.defaultValue.toLongLong());
        break;
    case Kind::Reference:
        sql += QStringLiteral(" INTEGER");
        break;
    case Kind::Text:
        sql += QStringLiteral(" TEXT DEFAULT ") + sqlLiteral(column.defaultValue.toString());
        break;
    case Kind::StringList:
        sql += QStringLiteral(" TEXT DEFAULT '[]'");
        break;
    case Kind::Uuid:
    case Kind::Date:
    case Kind::ExternalBytes:
        sql += QStringLiteral(" TEXT");
        break;
    }
    return sql;
}

// Why this process may not change `path`, or none when it may (or when
// nothing is there yet).
std::optional<QString> whyNotWritable(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (::access(native.constData(), F_OK) != 0)
        return std::nullopt;
    if (::access(native.constData(), W_OK) == 0)
        return std::nullopt;
    // errno is read straight after the failed access call, before anything can overwrite it. It
    // tells a read-only file system (EROFS) from missing permission (EACCES).
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

// Takes the reason and the busy flag over from m_db and returns false, so callers can write
// `return fail(...)`. It suits database failures only: a problem found elsewhere, such as a wrong
// schema version, sets m_lastError directly, or the text here would come from an unrelated error.
// An empty `what` leaves the reason standing alone.
bool StoreBackend::fail(const QString& what) {
    m_lastFailureWasBusy = m_db.lastFailureWasBusy();
    QString reason = m_db.lastError();
    if (m_lastFailureWasBusy)
        reason = QStringLiteral("存储文件正被另一个程序占用（%1）").arg(reason);
    m_lastError = what.isEmpty() ? reason : what + QStringLiteral(": ") + reason;
    return false;
}

// On success an existing store is still write-protected until finishOpening(); a new one already
// has its schema committed. The entity descriptions are kept by pointer and read again by
// removeStaleBlobs(), so they have to stay alive after this call.
bool StoreBackend::open(const QString& path, const QList<const EntityDescription*>& entities,
                        const QString& schemaVersion, const QString& cloudContainer) {
    m_entities = entities;
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    // completeBaseName() drops only the last suffix: /a/my.notes.store gives
    // /a/my.notes_SUPPORT/_EXTERNAL_DATA.
    m_blobDirectory = folder + QLatin1Char('/') + info.completeBaseName() +
                      QStringLiteral("_SUPPORT/_EXTERNAL_DATA");
    if (info.exists() && !info.isFile()) {
        m_lastError = QStringLiteral("“%1” 不是文件").arg(path);
        return false;
    }
    // Only a missing or empty file is a new store; anything else must
    // already be a database, or SQLite would take it for an empty one.
    if (info.exists() && info.size() > 0) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            m_lastError = QStringLiteral("无法读取存储文件 “%1”: %2").arg(path, file.errorString());
            return false;
        }
        // The sixteenth byte is the string's terminating zero, which the explicit length of
        // kSqliteHeader includes. A file shorter than 16 bytes reads short and so compares unequal
        // too.
        if (file.read(kSqliteHeader.size()) != kSqliteHeader) {
            m_lastError = QStringLiteral("“%1” 不是 Quillmere 的存储文件").arg(path);
            return false;
        }
    }
    if (!QFileInfo::exists(folder) && !QDir().mkpath(folder)) {
        m_lastError = QStringLiteral("无法创建存储目录 “%1”").arg(folder);
        return false;
    }
    // A store every save would fail on is an open error, not a journal that
    // shows what it cannot keep.
    const QList<std::pair<QString, QString>> mustBeWritable{
        {folder, QStringLiteral("存储目录 “%1” 不可写入: %2")},
        {path, QStringLiteral("存储文件 “%1” 不可写入: %2")},
        {m_blobDirectory, QStringLiteral("存储目录 “%1” 不可写入: %2")},
    };
    // A path that does not exist yet passes, so for a new store it is the check on the folder that
    // covers the file and the blob directory to be made in it.
    for (const auto& [target, message] : mustBeWritable) {
        if (const std::optional<QString> reason = whyNotWritable(target)) {
            m_lastError = message.arg(target, *reason);
            return false;
        }
    }
    // SQLite makes these beside a store it reads; a store that fails to
    // load gets its folder back as it was.
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        // Only files absent at this moment are noted. A write-ahead log that is already there may
        // hold committed data, and the destructor must not delete it.
        if (!QFileInfo::exists(path + suffix))
            m_sidecarsToRemove << path + suffix;
    }
    // An empty file that exists is opened without the create flag. SQLite reads it as a database
    // without tables, and createSchema() fills it.
    if (!m_db.open(path, !info.exists()))
        return fail(QStringLiteral("无法打开存储文件 “%1”").arg(path));
    m_db.setBusyTimeout(kBusyTimeoutMs);
    // SQLite may fall back to a read-only connection and still report success, so a successful
    // open does not prove that saves can work.
    if (m_db.isReadOnly()) {
        m_lastError = QStringLiteral("存储文件 “%1” 不可写入").arg(path);
        return false;
    }
    // Nothing is written until the whole store has loaded (finishOpening).
    if (!m_db.setWritesAllowed(false))
        return fail(QStringLiteral("无法打开存储文件 “%1”").arg(path));
    const std::optional<bool> hasMetadata = m_db.hasTable(kMetadataTable);
    // A failed lookup must not pass for a missing table, or a store that is merely locked would be
    // sent on to createSchema().
    if (!hasMetadata)
        return fail(QStringLiteral("无法读取存储文件 “%1”").arg(path));
    if (*hasMetadata)
        return verifySchema(schemaVersion);
    return createSchema(schemaVersion, cloudContainer);
}

// Call this after loading has succeeded. Writes are allowed first because switching the journal
// mode can change the file. The sidecar list is cleared only after the last step that can fail:
// from then on the -wal file belongs to a store in use, and the destructor has to leave it alone.
bool StoreBackend::finishOpening() {
    // In WAL mode, synchronous=FULL syncs the log at each commit, so a committed save survives a
    // power cut; NORMAL would keep the file consistent but could lose the latest commits.
    if (!m_db.setWritesAllowed(true) || !m_db.exec(QStringLiteral("PRAGMA journal_mode=WAL")) ||
        !m_db.exec(QStringLiteral("PRAGMA synchronous=FULL")))
        return fail(QStringLiteral("无法设置存储文件"));
    if (!QDir().mkpath(m_blobDirectory)) {
        m_lastError = QStringLiteral("无法创建存储目录 “%1”").arg(m_blobDirectory);
        return false;
    }
    m_sidecarsToRemove.clear();
    removeStaleBlobs();
    return true;
}

bool StoreBackend::verifySchema(const QString& schemaVersion) {
    SqliteStatement stmt = m_db.prepare(
        QStringLiteral("SELECT value FROM %1 WHERE key='schemaVersion'").arg(kMetadataTable));
    if (!stmt.isValid() || stmt.step() != SqliteStatement::Step::Row)
        return fail(QStringLiteral("存储文件缺少版本信息"));
    const QString stored = stmt.text(0);
    // Versions are compared as plain text for equality, with no ordering and no upgrade: a store
    // marked 1.0 is refused by an app that asks for 1.1, and the other way round.
    if (stored != schemaVersion) {
        m_lastError = QStringLiteral("存储文件的结构版本 %1 与本应用的版本 %2 不符")
                          .arg(stored, schemaVersion);
        return false;
    }
    for (const EntityDescription* entity : m_entities) {
        const std::optional<bool> exists = m_db.hasTable(entity->name);
        if (!exists || !*exists) {
            m_lastError = QStringLiteral("存储文件缺少数据表 %1").arg(entity->name);
            return false;
        }
        if (!verifyColumns(*entity))
            return false;
    }
    return true;
}

// Every column the schema names must be there; extra ones are left alone.
bool StoreBackend::verifyColumns(const EntityDescription& entity) {
    SqliteStatement stmt = m_db.prepare(QStringLiteral("SELECT name FROM pragma_table_info(?1)"));
    if (!stmt.isValid())
        return fail(QStringLiteral("无法读取数据表 %1").arg(entity.name));
    stmt.bind(1, entity.name);
    QSet<QString> present;
    SqliteStatement::Step step;
    while ((step = stmt.step()) == SqliteStatement::Step::Row)
        present.insert(stmt.text(0));
    if (step == SqliteStatement::Step::Error)
        return fail(QStringLiteral("无法读取数据表 %1").arg(entity.name));
    // All missing names are gathered before giving up, so the message lists them together. The set
    // compares names case-sensitively, which is stricter than SQLite's own matching of column
    // names.
    QStringList missing;
    if (!present.contains(kRowIdColumn))
        missing << kRowIdColumn;
    for (const ColumnDescription& column : entity.columns) {
        if (!present.contains(column.name))
            missing << column.name;
    }
    if (missing.isEmpty())
        return true;
    m_lastError = QStringLiteral("存储文件的数据表 %1 缺少列 %2")
                      .arg(entity.name, missing.join(QStringLiteral("、")));
    return false;
}

bool StoreBackend::createSchema(const QString& schemaVersion, const QString& cloudContainer) {
    SqliteStatement count = m_db.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    if (!count.isValid() || count.step() != SqliteStatement::Step::Row)
        return fail(QString());
    // open() comes here only when the metadata table is absent. If there is anything else in the
    // file, it is a database of another kind, and nothing may be added to it.
    if (count.integer(0) != 0) {
        m_lastError = QStringLiteral("该文件不是 Quillmere 的存储文件");
        return false;
    }
    // Undoes the write protection that open() has just set; writes stay allowed after this
    // returns.
    if (!m_db.setWritesAllowed(true))
        return fail(QStringLiteral("无法创建存储"));
    // The tables and the version row go in together or not at all. A half-made schema that already
    // had the metadata table would be taken for an existing store at the next open() and refused.
    if (!m_db.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return fail(QStringLiteral("无法创建存储"));
    QStringList statements;
    statements
        << QStringLiteral("CREATE TABLE %1 (key TEXT PRIMARY KEY, value TEXT)").arg(kMetadataTable);
    for (const EntityDescription* entity : m_entities) {
        // INTEGER PRIMARY KEY makes this column an alias of SQLite's own rowid, which is why
        // insert() can return lastInsertRowId() as its value.
        QStringList columns{quoted(kRowIdColumn) + QStringLiteral(" INTEGER PRIMARY KEY")};
        for (const ColumnDescription& column : entity->columns)
            columns << columnDefinition(column);
        statements << QStringLiteral("CREATE TABLE %1 (%2)")
                          .arg(quoted(entity->name), columns.join(QStringLiteral(", ")));
    }
    statements << QStringLiteral("INSERT INTO %1 VALUES ('schemaVersion', %2)")
                      .arg(kMetadataTable, sqlLiteral(schemaVersion));
    statements << QStringLiteral("INSERT INTO %1 VALUES ('cloudKitContainer', %2)")
                      .arg(kMetadataTable, sqlLiteral(cloudContainer));
    for (const QString& sql : statements) {
        if (!m_db.exec(sql)) {
            // The text is saved first because ROLLBACK also runs through exec() and would replace
            // it if it failed.
            const QString error = m_db.lastError();
            m_db.exec(QStringLiteral("ROLLBACK"));
            m_lastError = QStringLiteral("无法创建存储: ") + error;
            return false;
        }
    }
    if (!m_db.exec(QStringLiteral("COMMIT"))) {
        m_db.exec(QStringLiteral("ROLLBACK"));
        return fail(QStringLiteral("无法创建存储"));
    }
    return true;
}

namespace {

// Rows as SQLite gives them: the bytes of every text column back to back,
// integers as they are. Decoding (UTF-8, UUIDs, dates, lists) happens apart
// from reading, so large tables decode on several threads.
struct RawRows {
    // Text is kept as an offset, not a pointer, because `bytes` may move as it grows. The texts
    // "ab" and "cde" give the cells {0, 2} and {2, 3} over "abcde".
    struct Cell {
        qint64 value = 0; // the integer, or the offset of the bytes
        int size = 0;
        bool null = true;
    };
    int columns = 0;
    std::vector<qint64> rowIds;
    std::vector<Cell> cells; // row by row
    QByteArray bytes;

    qsizetype count() const { return qsizetype(rowIds.size()); }
    // The view borrows from `bytes`, so it holds only while the batch is alive and unchanged.
    QByteArrayView text(const Cell& cell) const {
        return QByteArrayView(bytes.constData() + cell.value, cell.size);
    }
};

struct DecodedRow {
    qint64 rowId = 0;
    StoreRecord record;
    // An id or a time was missing and got a fresh default, which must be
    // saved so that the next start does not make another one.
    bool filledDefaults = false;
};

// Rows handed to one pool task. A table of 2500 rows makes two tasks of 1024 and a tail of 452,
// which the reading thread decodes itself.
constexpr qsizetype kRowsPerBatch = 1024;

// Runs on pool threads as well as on the reading one, so it works from its arguments and touches
// no member of StoreBackend. A NULL cell does not fail the row: each kind has its own fallback,
// and the caller learns through filledDefaults when that fallback was made up on the spot.
std::vector<DecodedRow> decodeRows(const EntityDescription& entity, const RawRows& rows,
                                   const QString& blobDirectory, const QDateTime& now) {
    using Kind = ColumnDescription::Kind;
    std::vector<DecodedRow> decoded;
    decoded.reserve(size_t(rows.count()));
    for (qsizetype r = 0; r < rows.count(); ++r) {
        DecodedRow row{rows.rowIds[size_t(r)], StoreRecord(entity)};
        StoreRecord& record = row.record;
        for (int i = 0; i < entity.columns.size(); ++i) {
            const ColumnDescription& column = entity.columns[i];
            // Cells lie row by row without the row id: with 3 columns, column 1 of row 2 is at 2 *
            // 3 + 1 = 7.
            const RawRows::Cell& cell = rows.cells[size_t(r * rows.columns + i)];
            switch (column.kind) {
            case Kind::Uuid: {
                const QUuid uuid = cell.null ? QUuid() : ColumnCodec::uuidFromUtf8(rows.text(cell));
                // The flag is gathered with |= so that a later column with a good value cannot
                // clear it; one made-up value is enough to mark the row.
                row.filledDefaults |= uuid.isNull();
                record.setValue(i, uuid.isNull() ? QUuid::createUuid() : uuid);
                break;
            }
            case Kind::Text:
                record.setValue(i, cell.null ? column.defaultValue.toString()
                                             : utf8Text(rows.text(cell)));
                break;
            case Kind::Integer:
                record.setValue(i, cell.null ? column.defaultValue.toLongLong() : cell.value);
                break;
            case Kind::Date: {
                const QDateTime date =
                    cell.null ? QDateTime() : ColumnCodec::dateFromUtf8(rows.text(cell));
                row.filledDefaults |= !date.isValid();
                record.setValue(i, date.isValid() ? date : now);
                break;
            }
            case Kind::StringList: {
                const std::optional<QStringList> list =
                    cell.null ? std::nullopt : ColumnCodec::listFromUtf8(rows.text(cell));
                // filledDefaults stays as it is here: the column's default comes out the same at
                // each load, unlike a random id or the current time.
                record.setValue(i, list.value_or(column.defaultValue.toStringList()));
                break;
            }
            case Kind::Reference:
                // NULL leaves the reference unset. Whether the target row exists is not checked at
                // this point.
                if (!cell.null)
                    record.setReference(i, RowReference{column.referencedEntity, cell.value});
                break;
            case Kind::ExternalBytes: {
                // The column holds a bare file name and the directory is joined on here, so a
                // store moved with its support folder needs no change to its rows. Text that
                // isBlobName() refuses gives an empty blob and is not made into a path.
                const QString name = cell.null ? QString() : QString::fromUtf8(rows.text(cell));
                record.setValue(i, QVariant::fromValue(
                                       ColumnCodec::isBlobName(name)
                                           ? ExternalBlob(blobDirectory + QLatin1Char('/') + name)
                                           : ExternalBlob()));
                break;
            }
            }
        }
        decoded.push_back(std::move(row));
    }
    return decoded;
}

} // namespace

// `onRow` is first called after the whole table has been read, so a read that fails midway
// delivers no rows at all. SQLite is used by the calling thread alone, as the connection is opened
// without its own locking; the pool tasks get only copied bytes.
bool StoreBackend::loadAll(const EntityDescription& entity, const RowHandler& onRow) {
    using Kind = ColumnDescription::Kind;
    QStringList names{quoted(kRowIdColumn)};
    for (const ColumnDescription& column : entity.columns)
        names << quoted(column.name);
    SqliteStatement stmt = m_db.prepare(
        QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
            .arg(names.join(QStringLiteral(", ")), quoted(entity.name), quoted(kRowIdColumn)));
    if (!stmt.isValid())
        return fail(QStringLiteral("无法读取 %1").arg(entity.name));

    // Taken once, so rows of this load that lack a time get the same one, whichever thread decodes
    // them.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const int columns = int(entity.columns.size());
    // Full batches are decoded on the thread pool while reading goes on; the
    // rows still reach `onRow` one by one, in row order, on this thread.
    std::vector<QFuture<std::vector<DecodedRow>>> pending;
    RawRows batch;
    batch.columns = columns;
    const auto dispatch = [&] {
        // `entity` goes to the task by reference, so no task may outlive this call. The batch is
        // moved out, which leaves it unspecified; a fresh one with its column count set again
        // takes its place.
        pending.push_back(QtConcurrent::run(decodeRows, std::cref(entity), std::move(batch),
                                            m_blobDirectory, now));
        batch = RawRows();
        batch.columns = columns;
    };
    SqliteStatement::Step step;
    while ((step = stmt.step()) == SqliteStatement::Step::Row) {
        batch.rowIds.push_back(stmt.integer(0));
        for (int i = 0; i < columns; ++i) {
            // Column 0 of the result is the row id, so the entity's column i is at i + 1.
            const int sqlColumn = i + 1;
            RawRows::Cell cell;
            // The type is asked for before the value, because SQLite leaves it undefined once a
            // read has converted the column.
            cell.null = stmt.isNull(sqlColumn);
            if (!cell.null) {
                const Kind kind = entity.columns[i].kind;
                if (kind == Kind::Integer || kind == Kind::Reference) {
                    cell.value = stmt.integer(sqlColumn);
                } else {
                    // The view ends with the next column read, so its bytes are copied into the
                    // batch at once. The offset is the length before appending.
                    const QByteArrayView text = stmt.utf8(sqlColumn);
                    cell.value = batch.bytes.size();
                    cell.size = int(text.size());
                    batch.bytes.append(text);
                }
            }
            batch.cells.push_back(cell);
        }
        if (batch.count() == kRowsPerBatch)
            dispatch();
    }
    if (step == SqliteStatement::Step::Error) {
        // Tasks already started still refer to `entity`, which belongs to the caller, so they have
        // to end before this returns.
        for (auto& future : pending)
            future.waitForFinished();
        return fail(QStringLiteral("无法读取 %1").arg(entity.name));
    }
    // The last, partial batch is decoded here meanwhile.
    std::vector<DecodedRow> tail = decodeRows(entity, batch, m_blobDirectory, now);
    const auto deliver = [&](const std::vector<DecodedRow>& rows) {
        for (const DecodedRow& row : rows)
            onRow(row.rowId, row.record, row.filledDefaults);
    };
    // takeResult() waits for its task. Going through the tasks in the order they were started
    // keeps the rows sorted however the tasks finish, and the tail comes last because it holds the
    // highest row ids.
    for (auto& future : pending)
        deliver(future.takeResult());
    deliver(tail);
    return true;
}

// Prepares each SQL text once and returns it reset, with its bindings cleared. m_statements keeps
// ownership, and another call with the same text resets the same statement, so a caller must be
// done with it by then. Null means that preparing failed and the reason is in m_db.
SqliteStatement* StoreBackend::cached(const QString& sql) {
    const std::string key = sql.toStdString();
    auto it = m_statements.find(key);
    if (it == m_statements.end()) {
        SqliteStatement stmt = m_db.prepare(sql);
        if (!stmt.isValid())
            return nullptr;
        it = m_statements.emplace(key, std::move(stmt)).first;
    }
    it->second.reset();
    return &it->second;
}

// Taking the write lock at the start makes a store that is busy elsewhere fail here, after the
// short busy timeout and before any blob file is written. The two lists describe a single
// transaction, so they start empty.
bool StoreBackend::begin() {
    m_newBlobs.clear();
    m_obsoleteBlobs.clear();
    return m_db.exec(QStringLiteral("BEGIN IMMEDIATE")) || fail(QStringLiteral("无法开始写入"));
}

// Replaced files are deleted only once COMMIT has succeeded, since until then the stored rows
// still name them. On failure both lists are kept and the transaction may still be open, so the
// caller has to follow with rollback().
bool StoreBackend::commit() {
    if (!m_db.exec(QStringLiteral("COMMIT")))
        return fail(QStringLiteral("无法提交写入"));
    for (const QString& path : std::as_const(m_obsoleteBlobs))
        QFile::remove(path);
    m_newBlobs.clear();
    m_obsoleteBlobs.clear();
    return true;
}

// SQLite ends the transaction by itself after some errors, such as a full disk, and ROLLBACK then
// fails without harm, so its result is not looked at. The obsolete list is only forgotten: those
// files belong to rows that are back in force.
void StoreBackend::rollback() {
    m_db.exec(QStringLiteral("ROLLBACK"));
    for (const QString& path : std::as_const(m_newBlobs))
        QFile::remove(path);
    m_newBlobs.clear();
    m_obsoleteBlobs.clear();
}

// Each write gets a new random name and leaves the record's earlier file alone, so a rollback
// finds the old bytes intact. The file is written before the row that names it, and m_newBlobs
// remembers it in case the row is not committed.
std::optional<QString> StoreBackend::writeBlob(const QByteArray& bytes) {
    const QString name = ColumnCodec::uuidToText(QUuid::createUuid());
    const QString path = m_blobDirectory + QLatin1Char('/') + name;
    QString error;
    if (!AtomicFile::write(path, bytes, &error)) {
        m_lastError = error;
        return std::nullopt;
    }
    m_newBlobs << path;
    return name;
}

// Binds column i to parameter i + 1, the numbering that insert() and update() use in their SQL.
// `written` may be null; otherwise its byte columns receive the ExternalBlob that replaced the raw
// bytes, so a later save can bind the name again without writing another file. Its other columns
// are left as they came.
bool StoreBackend::bindRecord(SqliteStatement& stmt, const StoreRecord& record,
                              StoreRecord* written) {
    using Kind = ColumnDescription::Kind;
    const EntityDescription& entity = record.entity();
    for (int i = 0; i < entity.columns.size(); ++i) {
        const int parameter = i + 1;
        switch (entity.columns[i].kind) {
        case Kind::Uuid:
            stmt.bind(parameter, ColumnCodec::uuidToText(record.uuid(i)));
            break;
        case Kind::Text:
            stmt.bind(parameter, record.text(i));
            break;
        case Kind::Integer:
            stmt.bind(parameter, record.integer(i));
            break;
        case Kind::Date:
            stmt.bind(parameter, ColumnCodec::dateToText(record.date(i)));
            break;
        case Kind::StringList:
            stmt.bind(parameter, ColumnCodec::listToText(record.stringList(i)));
            break;
        case Kind::Reference:
            if (const std::optional<RowReference> target = record.reference(i))
                stmt.bind(parameter, target->rowId);
            else
                stmt.bindNull(parameter);
            break;
        case Kind::ExternalBytes: {
            const QVariant value = record.value(i);
            // A byte column holds either an ExternalBlob, whose file exists already so that just
            // its name is bound, or raw bytes still to be written. Comparing the exact type keeps
            // a value that is merely convertible from being taken for a blob.
            if (value.canConvert<ExternalBlob>() &&
                value.userType() == qMetaTypeId<ExternalBlob>()) {
                const ExternalBlob blob = value.value<ExternalBlob>();
                if (blob.isNull())
                    stmt.bindNull(parameter);
                else
                    stmt.bind(parameter, QFileInfo(blob.path()).fileName());
                break;
            }
            const QByteArray bytes = value.toByteArray();
            // Empty bytes are stored as NULL without a file, so an empty value and an absent one
            // load alike.
            if (bytes.isEmpty()) {
                stmt.bindNull(parameter);
                if (written)
                    written->setValue(i, QVariant::fromValue(ExternalBlob()));
                break;
            }
            const std::optional<QString> name = writeBlob(bytes);
            if (!name)
                return false;
            stmt.bind(parameter, *name);
            if (written)
                written->setValue(i, QVariant::fromValue(
                                         ExternalBlob(m_blobDirectory + QLatin1Char('/') + *name)));
            break;
        }
        }
    }
    return true;
}

// For columns a and b of T the SQL is INSERT INTO "T" ("a", "b") VALUES (?1, ?2). The text depends
// on the entity alone, so one cached statement serves all its rows. The row id column is left out,
// which lets SQLite choose the id that is returned.
std::optional<qint64> StoreBackend::insert(const StoreRecord& record, StoreRecord* written) {
    const EntityDescription& entity = record.entity();
    QStringList names;
    QStringList parameters;
    for (int i = 0; i < entity.columns.size(); ++i) {
        names << quoted(entity.columns[i].name);
        parameters << QStringLiteral("?%1").arg(i + 1);
    }
    SqliteStatement* stmt = cached(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                       .arg(quoted(entity.name), names.join(QStringLiteral(", ")),
                                            parameters.join(QStringLiteral(", "))));
    if (!stmt) {
        fail(QStringLiteral("无法写入 %1").arg(entity.name));
        return std::nullopt;
    }
    // fail() is not called here: bindRecord() fails only when a blob cannot be written, and
    // writeBlob() has already set that reason, which fail() would replace with the database's.
    if (!bindRecord(*stmt, record, written))
        return std::nullopt;
    if (!stmt->run()) {
        fail(QStringLiteral("无法写入 %1").arg(entity.name));
        return std::nullopt;
    }
    return m_db.lastInsertRowId();
}

// Returns full paths, ready for deletion. They come from the stored row and not from a record,
// because in update() the record already holds the new value while the old name is known only to
// the database.
QStringList StoreBackend::blobNamesOf(const EntityDescription& entity, qint64 rowId) {
    QStringList paths;
    for (const ColumnDescription& column : entity.columns) {
        if (column.kind != ColumnDescription::Kind::ExternalBytes)
            continue;
        SqliteStatement* stmt =
            cached(QStringLiteral("SELECT %1 FROM %2 WHERE %3=?1")
                       .arg(quoted(column.name), quoted(entity.name), quoted(kRowIdColumn)));
        if (!stmt)
            continue;
        stmt->bind(1, rowId);
        if (stmt->step() == SqliteStatement::Step::Row && !stmt->isNull(0)) {
            const QString name = stmt->text(0);
            if (ColumnCodec::isBlobName(name))
                paths << m_blobDirectory + QLatin1Char('/') + name;
        }
        // A statement left standing on a row keeps its read open, so it is reset now and not just
        // at its next use.
        stmt->reset();
    }
    return paths;
}

bool StoreBackend::update(qint64 rowId, const StoreRecord& record, StoreRecord* written) {
    const EntityDescription& entity = record.entity();
    QStringList assignments;
    for (int i = 0; i < entity.columns.size(); ++i)
        assignments << QStringLiteral("%1=?%2").arg(quoted(entity.columns[i].name)).arg(i + 1);
    // Has to be read before the UPDATE runs, which overwrites the old names.
    const QStringList previousBlobs = blobNamesOf(entity, rowId);
    // The row id takes the parameter after the columns: with 3 columns the assignments use ?1 to
    // ?3 and the WHERE clause ?4.
    SqliteStatement* stmt = cached(
        QStringLiteral("UPDATE %1 SET %2 WHERE %3=?%4")
            .arg(quoted(entity.name), assignments.join(QStringLiteral(", ")), quoted(kRowIdColumn))
            .arg(entity.columns.size() + 1));
    if (!stmt)
        return fail(QStringLiteral("无法写入 %1").arg(entity.name));
    if (!bindRecord(*stmt, record, written))
        return false;
    stmt->bind(int(entity.columns.size()) + 1, rowId);
    if (!stmt->run())
        return fail(QStringLiteral("无法写入 %1").arg(entity.name));
    // Bytes that were replaced go once the new row is committed.
    const QStringList currentBlobs = blobNamesOf(entity, rowId);
    // A blob bound again under its old name is in both lists and stays. If a row went from file x
    // to file y, x is in the first list alone and becomes obsolete.
    for (const QString& path : previousBlobs) {
        if (!currentBlobs.contains(path))
            m_obsoleteBlobs << path;
    }
    return true;
}

// The paths are collected first, since the row cannot be asked after the DELETE; the files
// themselves wait for commit(). Removing a row that is already gone counts as success.
bool StoreBackend::remove(const EntityDescription& entity, qint64 rowId) {
    m_obsoleteBlobs << blobNamesOf(entity, rowId);
    SqliteStatement* stmt = cached(QStringLiteral("DELETE FROM %1 WHERE %2=?1")
                                       .arg(quoted(entity.name), quoted(kRowIdColumn)));
    if (!stmt)
        return fail(QStringLiteral("无法删除 %1").arg(entity.name));
    stmt->bind(1, rowId);
    return stmt->run() || fail(QStringLiteral("无法删除 %1").arg(entity.name));
}

namespace {

// Removes blob files no row refers to that are older than an hour.
void sweepBlobDirectory(const QString& directory, const QSet<QString>& referenced) {
    // At 12:00 the cutoff is 11:00: an unreferenced file last changed at 10:59 goes, one from
    // 11:01 stays. Both times are compared in UTC.
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-3600);
    // Names first (the listing needs no stat of each file); only files no
    // row refers to are looked at any closer.
    std::error_code error;
    // The forms that take an error code are used, so a directory that is missing or cannot be
    // listed ends the loop instead of throwing on a pool thread.
    std::filesystem::directory_iterator it(std::filesystem::path(directory.toStdString()), error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const QString name = QString::fromStdString(it->path().filename().string());
        if (referenced.contains(name) || !it->is_regular_file(error))
            continue;
        const QFileInfo file(directory + QLatin1Char('/') + name);
        if (file.lastModified().toUTC() < cutoff)
            QFile::remove(file.absoluteFilePath());
    }
}

} // namespace

// The order matters. The sweep is awaited so that it does not outlive the store, and the cached
// statements are finalised before closing, or the connection would stay alive behind them while
// its sidecar files are deleted.
StoreBackend::~StoreBackend() {
    m_sweep.waitForFinished();
    m_statements.clear();
    m_db.close();
    // A store that never finished opening leaves its folder as it found it.
    for (const QString& path : std::as_const(m_sidecarsToRemove))
        QFile::remove(path);
}

// Files left by a save that never committed (a crash between the file and the
// row) are not referenced by any row. Recent files are left alone in case
// another process is in the middle of its own save, which also lets the
// sweep run beside the app's start: nothing this process writes is that old.
void StoreBackend::removeStaleBlobs() {
    QSet<QString> referenced;
    for (const EntityDescription* entity : std::as_const(m_entities)) {
        for (const ColumnDescription& column : entity->columns) {
            if (column.kind != ColumnDescription::Kind::ExternalBytes)
                continue;
            SqliteStatement stmt =
                m_db.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %1 IS NOT NULL")
                                 .arg(quoted(column.name), quoted(entity->name)));
            // Giving up is the careful choice: with an incomplete set, files that rows still use
            // would look unreferenced and be deleted. The same holds for an error while stepping.
            if (!stmt.isValid())
                return;
            SqliteStatement::Step step;
            while ((step = stmt.step()) == SqliteStatement::Step::Row)
                referenced.insert(stmt.text(0));
            if (step == SqliteStatement::Step::Error)
                return;
        }
    }
    // The queries above ran on the thread that uses the connection; the task gets its own
    // directory name and set, and walks only the file system.
    m_sweep = QtConcurrent::run(sweepBlobDirectory, m_blobDirectory, std::move(referenced));
}
