/*
 * Moves values between Qt types and one prepared statement. The order is bind, step, read columns,
 * then reset() before the next round; columns are readable only while the last step() gave Row. A
 * move hands over the sqlite3_stmt and leaves the source empty, so one object finalises it.
 */
#include "store/SqliteStatement.h"

#include <utility>

#include <sqlite3.h>

#include "store/SqliteDatabase.h"
#include "store/Utf8Text.h"

SqliteStatement::SqliteStatement(SqliteDatabase* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}

SqliteStatement::~SqliteStatement() {
    // Finalising null does nothing, so empty and moved-from statements need no check.
    sqlite3_finalize(m_stmt);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_stmt(std::exchange(other.m_stmt, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_db = std::exchange(other.m_db, nullptr);
        m_stmt = std::exchange(other.m_stmt, nullptr);
    }
    return *this;
}

void SqliteStatement::bindNull(int index) {
    sqlite3_bind_null(m_stmt, index);
}

void SqliteStatement::bind(int index, qint64 value) {
    sqlite3_bind_int64(m_stmt, index, value);
}

void SqliteStatement::bind(int index, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once; `utf8` is gone when this returns.
    sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

SqliteStatement::Step SqliteStatement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return Step::Row;
    if (rc == SQLITE_DONE)
        return Step::Done;
    if (m_db) {
        m_db->setError(m_db->currentError());
        m_db->setLastFailureWasBusy((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED);
    }
    return Step::Error;
}

bool SqliteStatement::run() {
    Step s;
    while ((s = step()) == Step::Row) {
    }
    return s == Step::Done;
}

void SqliteStatement::reset() {
    sqlite3_reset(m_stmt);
    // sqlite3_reset keeps the bound values. Clearing them makes a parameter that is not bound next
    // time NULL, not the previous round's value.
    sqlite3_clear_bindings(m_stmt);
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

qint64 SqliteStatement::integer(int column) const {
    return sqlite3_column_int64(m_stmt, column);
}

QString SqliteStatement::text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    // The size is asked for after the text, because sqlite3_column_text may convert the value and
    // the count must be that of the converted bytes.
    const int size = sqlite3_column_bytes(m_stmt, column);
    return data ? utf8Text(QByteArrayView(data, size)) : QString();
}

QByteArrayView SqliteStatement::utf8(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    return data ? QByteArrayView(data, size) : QByteArrayView();
}
