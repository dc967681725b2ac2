#pragma once

#include <QList>
#include <QString>

#include "export/EntrySnapshot.h"

// A notebook as the whole-journal exports read it: its name and its
// entries' values, newest first.
struct NotebookSnapshot {
    QString name;
    QList<EntrySnapshot> entries; // newest first
};
