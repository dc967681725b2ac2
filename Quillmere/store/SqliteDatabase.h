#pragma once

#include <memory>

#include <QString>

#include "store/SqliteStatement.h"

struct sqlite3;

// Owns one SQLite connection. Every failure leaves its text in lastError().
class SqliteDatabase {
public:
    SqliteDatabase() = default;
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Opens an existing file, or creates it when `create` is set. Double-quoted
    // names always mean columns: an unknown one is an error, never a string.
    bool open(const QString& path, bool create);
    bool isOpen() const { return m_db != nullptr; }
    void close();

    bool exec(const QString& sql);
    SqliteStatement prepare(const QString& sql);
    qint64 lastInsertRowId() const;

    // Whether a table of that name exists.
    std::optional<bool> hasTable(const QString& name);

    QString lastError() const { return m_lastError; }
    void setError(const QString& error) { m_lastError = error; }
    QString currentError() const; // the connection's own message

    void setBusyTimeout(int milliseconds);
    // Whether SQLite could only open the file for reading.
    bool isReadOnly() const;
    // While loading, the connection must not change the file: no statement
    // may write, and closing must not fold the write-ahead log into it.
    bool setWritesAllowed(bool allowed);
    // Whether the last failure was another connection holding the lock.
    bool lastFailureWasBusy() const { return m_lastFailureWasBusy; }
    void setLastFailureWasBusy(bool busy) { m_lastFailureWasBusy = busy; }

private:
    sqlite3* m_db = nullptr;
    QString m_lastError;
    bool m_lastFailureWasBusy = false;
};
