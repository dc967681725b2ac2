/*
 * Wraps one SQLite connection: opens it with fixed settings, runs SQL directly or as prepared
 * statements, and keeps the text of a failure for the caller to fetch afterwards. A statement made
 * by prepare() reports step errors back through the pointer it was given, so the database object
 * has to outlive the stepping of its statements. Running SQL needs an open connection.
 */
#include "store/SqliteDatabase.h"

#include <sqlite3.h>

SqliteDatabase::~SqliteDatabase() {
    close();
}

bool SqliteDatabase::open(const QString& path, bool create) {
    close();
    // A connection is only ever used by the thread that owns it, so SQLite's
    // own per-call locking is not needed (it costs a lock per column read).
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and that handle holds the
        // detailed message, so it is read before close() drops it.
        m_lastError = m_db ? currentError() : QString::fromUtf8(sqlite3_errstr(rc));
        close();
        return false;
    }
    // Result codes now carry detail in their upper bits, which is why busy checks mask with 0xff:
    // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DQS_DML, 0, static_cast<int*>(nullptr));
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DQS_DDL, 0, static_cast<int*>(nullptr));
    return true;
}

bool SqliteDatabase::isReadOnly() const {
    return m_db && sqlite3_db_readonly(m_db, "main") == 1;
}

bool SqliteDatabase::setWritesAllowed(bool allowed) {
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, allowed ? 0 : 1,
                      static_cast<int*>(nullptr));
    return exec(allowed ? QStringLiteral("PRAGMA query_only=0")
                        : QStringLiteral("PRAGMA query_only=1"));
}

void SqliteDatabase::close() {
    if (m_db) {
        // The v2 call accepts statements that are not finalised yet; the connection then lives on
        // until the last of them is.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

bool SqliteDatabase::exec(const QString& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        m_lastFailureWasBusy = (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
        m_lastError = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(message);
        return false;
    }
    return true;
}

SqliteStatement SqliteDatabase::prepare(const QString& sql) {
    sqlite3_stmt* stmt = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &stmt, nullptr) != SQLITE_OK) {
        m_lastError = currentError();
        return {};
    }
    return SqliteStatement(this, stmt);
}

qint64 SqliteDatabase::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(m_db);
}

// No value means the lookup itself failed, which callers must keep apart from a table that is
// absent.
std::optional<bool> SqliteDatabase::hasTable(const QString& name) {
    SqliteStatement stmt =
        prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1"));
    if (!stmt.isValid())
        return std::nullopt;
    stmt.bind(1, name);
    switch (stmt.step()) {
    case SqliteStatement::Step::Row:
        return true;
    case SqliteStatement::Step::Done:
        return false;
    case SqliteStatement::Step::Error:
        break;
    }
    return std::nullopt;
}

QString SqliteDatabase::currentError() const {
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString();
}

void SqliteDatabase::setBusyTimeout(int milliseconds) {
    sqlite3_busy_timeout(m_db, milliseconds);
}
