#pragma once

#include <QMetaType>
#include <QString>

// A reference as the row layer keeps it: the row of the record it points
// at, in the table of that record's entity.
struct RowReference {
    QString entity; // the name of the referenced entity
    qint64 rowId = 0;

    bool operator==(const RowReference&) const = default;
};

Q_DECLARE_METATYPE(RowReference)
