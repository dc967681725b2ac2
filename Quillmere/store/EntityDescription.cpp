/*
 * Finds a column's position by exact, case-sensitive name, or gives -1.
 */
#include "store/EntityDescription.h"

int EntityDescription::columnIndex(QStringView column) const {
    for (int i = 0; i < columns.size(); ++i) {
        if (columns[i].name == column)
            return i;
    }
    return -1;
}
