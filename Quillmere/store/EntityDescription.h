#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QString>
#include <QVariant>

class PersistentModel;

// One stored property of a model type. Every column has a default, so a
// record that arrives without a value still loads (the mirroring rules).
struct ColumnDescription {
    enum class Kind {
        Uuid,          // QUuid, stored as upper-case text; default: a fresh UUID
        Text,          // QString
        Integer,       // qint64
        Date,          // QDateTime, stored as ISO-8601 UTC with milliseconds; default: now
        StringList,    // QStringList, stored as a JSON array
        Reference,     // a record of `referencedEntity`, stored as its row id
        ExternalBytes, // bytes kept in a file of their own beside the database
    };
    QString name;
    Kind kind = Kind::Text;
    QVariant defaultValue;    // for Text, Integer and StringList
    QString referencedEntity; // for Reference
};

// What the store needs to know about one model type: its table and columns
// and how to make a blank object for a loaded record.
struct EntityDescription {
    QString name;
    QList<ColumnDescription> columns;
    std::function<std::unique_ptr<PersistentModel>()> make;

    int columnIndex(QStringView column) const;
};
