#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

struct sqlite3_stmt;
class SqliteDatabase;

// One prepared statement; finalised when it goes out of scope.
class SqliteStatement {
public:
    SqliteStatement() = default;
    SqliteStatement(SqliteDatabase* db, sqlite3_stmt* stmt);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool isValid() const { return m_stmt != nullptr; }

    // Binding, 1-based like SQLite.
    void bindNull(int index);
    void bind(int index, qint64 value);
    void bind(int index, const QString& value);

    enum class Step { Row, Done, Error };
    Step step();  // reports errors into the database's lastError()
    bool run();   // step() until done; true when it finished without error
    void reset(); // ready to bind and step again

    // Column reading, 0-based like SQLite.
    bool isNull(int column) const;
    qint64 integer(int column) const;
    QString text(int column) const;
    // The column's UTF-8 bytes, valid until the next step, reset or column read.
    QByteArrayView utf8(int column) const;

private:
    SqliteDatabase* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};
