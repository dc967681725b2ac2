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

    bool open(const QString& path);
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

private:
    sqlite3* m_db = nullptr;
    QString m_lastError;
};
