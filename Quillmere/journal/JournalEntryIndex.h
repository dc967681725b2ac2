#pragma once

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include "journal/JournalEntryLists.h"

class JournalEntry;
class ModelContext;
class Notebook;
class PersistentModel;

// The lists of JournalEntryLists for one notebook, fast enough for a hundred
// thousand entries on every keystroke: it follows the notebook's entries and
// keeps, per entry, its creation time, text, tags and day, so a search is one
// pass of substring tests and a grouping needs no date conversion. Opening is
// cheap too: the lower-cased search keys are made on a worker thread once the
// index exists (so the first search finds them made, like every later one),
// and changes arrive through one connection to the model context rather than
// several per entry. The results are the same as JournalEntryLists gives.
class JournalEntryIndex : public QObject {
    Q_OBJECT
public:
    explicit JournalEntryIndex(Notebook* notebook, QObject* parent = nullptr);
    ~JournalEntryIndex() override;

    Notebook* notebook() const;

    const QList<JournalEntry*>& sortedEntries();
    QList<JournalEntry*> filteredEntries(const std::optional<QString>& selectedTag,
                                         const QString& searchText);
    const QStringList& allTags();
    // Days are kept for one zone; another zone computes them anew.
    QList<JournalDaySection> entriesByDay(const QList<JournalEntry*>& filtered,
                                          const QTimeZone& zone);
    // filteredEntries grouped by day in one pass (what the timeline shows);
    // `filteredCount` receives how many entries passed the filters.
    QList<JournalDaySection> filteredDays(const std::optional<QString>& selectedTag,
                                          const QString& searchText, const QTimeZone& zone,
                                          qsizetype* filteredCount = nullptr);

    // How many entries' search keys a search had to make itself: those that
    // changed since the worker made the rest (or all, before it is done).
    int searchKeysMadeBySearches() const { return m_keysMadeBySearches; }

signals:
    // The entries, their order, texts, tags or days may have changed.
    void changed();
    // The worker's search keys have joined the index.
    void searchKeysReady();

private:
    struct EntryKeys {
        JournalEntry* entry = nullptr;
        qint64 createdAt = 0; // ms since the epoch
        QString text;
        QStringList tags;
        // Lower-cased text and tags, made when a search first needs them.
        bool searchKeysValid = false;
        QString lowerText;
        QStringList lowerTags;
        qint64 day = 0; // Julian day in m_zone, 0 until asked for
    };

    // An entry's text and tags, and their lower-cased search keys once made.
    struct SearchKeys {
        JournalEntry* entry = nullptr; // only a key here: never read on the worker
        QString text;
        QStringList tags;
        QString lowerText;
        QStringList lowerTags;
    };

    void prepareSearchKeys();
    void takeSearchKeys();
    static void makeSearchKeys(QPromise<QList<SearchKeys>>& promise, QList<SearchKeys> entries);
    void entriesDidChange();
    EntryKeys& observe(JournalEntry* entry);
    void forget(JournalEntry* entry);
    void followContext(ModelContext* context);
    void objectDidChange(PersistentModel* object);
    void entryDidChange(JournalEntry* entry);
    EntryKeys& keysOf(JournalEntry* entry);
    void sort();
    void useZone(const QTimeZone& zone);
    bool passes(EntryKeys& keys, const std::optional<QString>& selectedTag,
                const QString& lowerQuery);
    QList<JournalDaySection> group(const std::vector<EntryKeys*>& entries);

    QPointer<Notebook> m_notebook;
    QPointer<ModelContext> m_context;
    std::unordered_map<JournalEntry*, std::unique_ptr<EntryKeys>> m_keys;
    QList<JournalEntry*> m_sorted;
    std::vector<EntryKeys*> m_sortedKeys; // beside m_sorted
    QStringList m_allTags;
    QTimeZone m_zone;
    bool m_sortedValid = false;
    bool m_tagsValid = false;
    int m_keysMadeBySearches = 0;
    QList<SearchKeys> m_unsearchedKeys; // for the worker, until it starts
    QFutureWatcher<QList<SearchKeys>>* m_searchKeysWatcher = nullptr;
};
