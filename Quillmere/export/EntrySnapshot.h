#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

class JournalEntry;

// The values of an entry that every export reads (its own Markdown and PDF,
// the whole journal in either format, the hand-off text), copied once on the
// main thread, so that a document can be made from them on any thread.
struct EntrySnapshot {
    QString text;
    QStringList photoFileNames;
    QStringList comments;
    QStringList tags;
    QDateTime createdAt;
    QDateTime updatedAt;
    QString aiReflectText;
    bool edited = false;

    static EntrySnapshot of(const JournalEntry& entry);
    bool hasAIReflect() const { return !aiReflectText.isEmpty(); }
};
