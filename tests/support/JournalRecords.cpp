/*
 * Builds model objects and hands their ownership to the caller's context; the returned pointers
 * are for access only. Saving is left to the caller.
 */
#include "JournalRecords.h"

#include <memory>

#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "store/ModelContext.h"

namespace JournalRecords {

QDateTime at(int day, int hour, int minute) {
    // Without a time zone argument the time is local: at(5, 9) is 09:00 on 5 March 2025.
    return QDateTime(QDate(2025, 3, day), QTime(hour, minute));
}

Notebook* addNotebook(ModelContext* context, const QString& name) {
    return context->insert(
        std::make_unique<Notebook>(name, QStringLiteral("FF8C00"), QStringLiteral("book.fill"), 0));
}

JournalEntry* addEntry(ModelContext* context, Notebook* notebook, const QString& text,
                       const QDateTime& createdAt) {
    return context->insert(std::make_unique<JournalEntry>(text, QStringList(), QStringList(),
                                                          notebook, createdAt, createdAt));
}

} // namespace JournalRecords
