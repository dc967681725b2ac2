/*
 * Keeps a cached copy of each entry's searchable and sortable values and answers the journal's
 * list queries from it. Construction observes every entry, then a queued call sends copies to a
 * worker whose lower-cased keys are merged back on the index's own thread. Change reports compare
 * an entry with its cached values and clear just the caches that depend on what differs. Queries
 * rebuild those lazily: sort() must run before m_sortedKeys is read, and useZone() before days are
 * grouped.
 */
#include "journal/JournalEntryIndex.h"

#include <algorithm>

#include <QHash>
#include <QPromise>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include "journal/JournalDates.h"
#include "journal/LocalDayCounter.h"
#include "models/JournalEntry.h"
#include "models/Notebook.h"
#include "store/ModelContext.h"

namespace {

QStringList lowerCased(const QStringList& strings) {
    QStringList lower;
    lower.reserve(strings.size());
    for (const QString& string : strings)
        lower << string.toLower();
    return lower;
}

} // namespace

JournalEntryIndex::JournalEntryIndex(Notebook* notebook, QObject* parent)
    : QObject(parent), m_notebook(notebook) {
    // Without a notebook nothing is connected and the timeline and tag lists stay empty.
    if (!m_notebook)
        return;
    connect(m_notebook, &Notebook::entriesChanged, this, &JournalEntryIndex::entriesDidChange);
    // Comes before the entries are observed: observe() compares each entry's context with
    // m_context to decide whether the entry needs connections of its own.
    followContext(m_notebook->modelContext());
    const QList<JournalEntry*>& entries = m_notebook->entries();
    m_keys.reserve(size_t(entries.size()));
    m_unsearchedKeys.reserve(entries.size());
    for (JournalEntry* entry : entries) {
        const EntryKeys& keys = observe(entry);
        // Copied for the worker now, while they are at hand.
        m_unsearchedKeys.append({entry, keys.text, keys.tags, {}, {}});
    }
    // Once the screen that made the index is built: the worker never competes
    // with its first frame.
    QMetaObject::invokeMethod(this, &JournalEntryIndex::prepareSearchKeys, Qt::QueuedConnection);
}

// The worker is only asked to stop, not waited for. It may outlive the index because
// makeSearchKeys is static and works on its own copies.
JournalEntryIndex::~JournalEntryIndex() {
    // A journal left at once (another notebook chosen) stops its keys early.
    if (m_searchKeysWatcher)
        m_searchKeysWatcher->future().cancel();
}

Notebook* JournalEntryIndex::notebook() const {
    return m_notebook;
}

// Lower-casing every text costs the first search a third of a second in a
// journal of a hundred thousand entries: it is done beforehand, on copies.
void JournalEntryIndex::prepareSearchKeys() {
    // A notebook that was empty at construction starts no worker, so searchKeysReady is not
    // emitted for it.
    if (m_unsearchedKeys.isEmpty())
        return;
    m_searchKeysWatcher = new QFutureWatcher<QList<SearchKeys>>(this);
    // Connected before the future is set, so that even a run that ends at once is noticed.
    connect(m_searchKeysWatcher, &QFutureWatcherBase::finished, this,
            &JournalEntryIndex::takeSearchKeys);
    m_searchKeysWatcher->setFuture(
        QtConcurrent::run(&JournalEntryIndex::makeSearchKeys, std::exchange(m_unsearchedKeys, {})));
}

void JournalEntryIndex::makeSearchKeys(QPromise<QList<SearchKeys>>& promise,
                                       QList<SearchKeys> entries) {
    constexpr qsizetype kBetweenChecks = 512;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // Looks for a cancel at entries 0, 512, 1024 and so on. Leaving here adds no result, which
        // takeSearchKeys recognises by a result count of zero.
        if (i % kBetweenChecks == 0 && promise.isCanceled())
            return;
        SearchKeys& keys = entries[i];
        keys.lowerText = keys.text.toLower();
        keys.lowerTags = lowerCased(keys.tags);
    }
    promise.addResult(std::move(entries));
}

// Keys of a text or tags changed meanwhile are left out; a search makes them.
void JournalEntryIndex::takeSearchKeys() {
    QFuture<QList<SearchKeys>> future = m_searchKeysWatcher->future();
    // Deleted later because this slot runs from the watcher's own signal. The member is cleared so
    // that the destructor no longer reaches for it.
    m_searchKeysWatcher->deleteLater();
    m_searchKeysWatcher = nullptr;
    if (future.resultCount() == 0)
        return;
    const QList<SearchKeys> made = future.takeResult();
    for (const SearchKeys& item : made) {
        // The pointer serves only as a lookup key, since the entry may have gone while the worker
        // ran. Should its address now belong to another entry, the comparison of text and tags
        // below still admits only keys that fit.
        const auto found = m_keys.find(item.entry);
        if (found == m_keys.end())
            continue;
        EntryKeys& keys = *found->second;
        if (keys.searchKeysValid || keys.text != item.text || keys.tags != item.tags)
            continue;
        keys.lowerText = item.lowerText;
        keys.lowerTags = item.lowerTags;
        keys.searchKeysValid = true;
    }
    emit searchKeysReady();
}

// A null context leaves the one already followed in place. On a switch the old connection is
// dropped first, so that reports come from one context at a time.
void JournalEntryIndex::followContext(ModelContext* context) {
    if (!context || m_context == context)
        return;
    if (m_context)
        disconnect(m_context, nullptr, this, nullptr);
    m_context = context;
    connect(context, &ModelContext::objectChanged, this, &JournalEntryIndex::objectDidChange);
}

// Stores fresh keys for the entry, replacing any it had. Each EntryKeys has its own heap
// allocation, so the returned reference and the pointers in m_sortedKeys survive a rehash of
// m_keys.
JournalEntryIndex::EntryKeys& JournalEntryIndex::observe(JournalEntry* entry) {
    auto made = std::make_unique<EntryKeys>();
    EntryKeys& keys = *made;
    keys.entry = entry;
    keys.createdAt = entry->createdAt().toMSecsSinceEpoch();
    keys.text = entry->text();
    keys.tags = entry->tags();
    m_keys[entry] = std::move(made);

    // An entry of the notebook's context reports through the context; one
    // outside it (not inserted yet, or of another context) is followed alone.
    if (entry->modelContext() && entry->modelContext() == m_context)
        return keys;
    const auto follow = [this, entry] { entryDidChange(entry); };
    connect(entry, &JournalEntry::textChanged, this, follow);
    connect(entry, &JournalEntry::tagsChanged, this, follow);
    connect(entry, &JournalEntry::createdAtChanged, this, follow);
    return keys;
}

// Frees keys that m_sortedKeys may still point to. The caller must clear m_sortedValid before the
// next query, as entriesDidChange does.
void JournalEntryIndex::forget(JournalEntry* entry) {
    disconnect(entry, nullptr, this, nullptr);
    m_keys.erase(entry);
}

// The context reports other model types too, and entries of other notebooks. The cast drops the
// former, the lookup in entryDidChange the latter.
void JournalEntryIndex::objectDidChange(PersistentModel* object) {
    if (auto* entry = qobject_cast<JournalEntry*>(object))
        entryDidChange(entry);
}

// Compares the entry with its cached values, so a report that alters none of them emits nothing,
// and one that alters several emits changed() once. Text costs the search keys, tags also the tag
// list, and a new creation time the day and the timeline order.
void JournalEntryIndex::entryDidChange(JournalEntry* entry) {
    const auto found = m_keys.find(entry);
    if (found == m_keys.end())
        return;
    EntryKeys& keys = *found->second;
    bool keysChanged = false;
    if (const QString text = entry->text(); text != keys.text) {
        keys.text = text;
        // Also covers a worker still running: its copy holds the old text, so takeSearchKeys will
        // refuse it.
        keys.searchKeysValid = false;
        keysChanged = true;
    }
    if (const QStringList tags = entry->tags(); tags != keys.tags) {
        keys.tags = tags;
        keys.searchKeysValid = false;
        m_tagsValid = false;
        keysChanged = true;
    }
    if (const qint64 createdAt = entry->createdAt().toMSecsSinceEpoch();
        createdAt != keys.createdAt) {
        keys.createdAt = createdAt;
        keys.day = 0;
        m_sortedValid = false;
        keysChanged = true;
    }
    if (keysChanged)
        emit changed();
}

// Gives the keys of an entry, observing it first if it is new to the index. That clears
// m_sortedValid, which sort() can afford because it sets the flag only after its last call here.
JournalEntryIndex::EntryKeys& JournalEntryIndex::keysOf(JournalEntry* entry) {
    auto found = m_keys.find(entry);
    if (found == m_keys.end()) {
        observe(entry);
        m_sortedValid = false;
        found = m_keys.find(entry);
    }
    return *found->second;
}

void JournalEntryIndex::entriesDidChange() {
    if (m_notebook)
        followContext(m_notebook->modelContext());
    const QList<JournalEntry*> entries =
        m_notebook ? m_notebook->entries() : QList<JournalEntry*>();
    const QSet<JournalEntry*> current(entries.cbegin(), entries.cend());
    std::vector<JournalEntry*> gone;
    // Departed entries are gathered first and forgotten afterwards, because erasing from the map
    // inside this loop would invalidate its iterator.
    for (const auto& [entry, keys] : m_keys) {
        if (!current.contains(entry))
            gone.push_back(entry);
    }
    for (JournalEntry* entry : gone)
        forget(entry);
    for (JournalEntry* entry : entries) {
        if (m_keys.find(entry) == m_keys.end())
            observe(entry);
    }
    m_sortedValid = false;
    m_tagsValid = false;
    emit changed();
}

// Rebuilds m_sortedKeys and m_sorted in step: position i in both stands for the same entry.
// Entries created in the same millisecond keep the notebook's order, as the sort is stable.
void JournalEntryIndex::sort() {
    if (m_sortedValid)
        return;
    const QList<JournalEntry*> entries =
        m_notebook ? m_notebook->entries() : QList<JournalEntry*>();
    m_sortedKeys.clear();
    m_sortedKeys.reserve(size_t(entries.size()));
    for (JournalEntry* entry : entries)
        m_sortedKeys.push_back(&keysOf(entry));
    // On the cached times: comparing QDateTimes costs more than integers.
    std::stable_sort(
        m_sortedKeys.begin(), m_sortedKeys.end(),
        [](const EntryKeys* a, const EntryKeys* b) { return a->createdAt > b->createdAt; });
    m_sorted.clear();
    m_sorted.reserve(qsizetype(m_sortedKeys.size()));
    for (const EntryKeys* keys : m_sortedKeys)
        m_sorted << keys->entry;
    m_sortedValid = true;
}

// The reference is to the cached list itself, so a later rebuild changes what the caller sees
// through it.
const QList<JournalEntry*>& JournalEntryIndex::sortedEntries() {
    sort();
    return m_sorted;
}

bool JournalEntryIndex::passes(EntryKeys& keys, const std::optional<QString>& selectedTag,
                               const QString& lowerQuery) {
    // An empty query never reads the lower-cased keys, so filtering by tag alone does not make
    // them. Once made they stay valid until the text or tags change, and the counter rises once
    // for each making.
    if (!keys.searchKeysValid && !lowerQuery.isEmpty()) {
        keys.lowerText = keys.text.toLower();
        keys.lowerTags = lowerCased(keys.tags);
        keys.searchKeysValid = true;
        ++m_keysMadeBySearches;
    }
    return JournalEntryLists::matches(keys.lowerText, keys.tags, keys.lowerTags, selectedTag,
                                      lowerQuery);
}

QList<JournalEntry*> JournalEntryIndex::filteredEntries(const std::optional<QString>& selectedTag,
                                                        const QString& searchText) {
    sort();
    // With no filter the cached list is returned as it is, sharing its data. A selected tag counts
    // as a filter even when it is an empty string.
    if (!selectedTag && searchText.isEmpty())
        return m_sorted;
    const QString query = JournalEntryLists::searchKey(searchText);
    QList<JournalEntry*> filtered;
    for (EntryKeys* keys : m_sortedKeys) {
        if (passes(*keys, selectedTag, query))
            filtered << keys->entry;
    }
    return filtered;
}

const QStringList& JournalEntryIndex::allTags() {
    if (m_tagsValid)
        return m_allTags;
    // Called for an up-to-date m_sortedKeys, not for its order: the tags are sorted on their own
    // below.
    sort();
    QSet<QString> seen;
    m_allTags.clear();
    for (const EntryKeys* keys : m_sortedKeys) {
        for (const QString& tag : keys->tags) {
            if (!seen.contains(tag)) {
                seen.insert(tag);
                m_allTags << tag;
            }
        }
    }
    JournalEntryLists::sortByCodePoints(m_allTags);
    m_tagsValid = true;
    return m_allTags;
}

// Days hold for one zone only, so a different zone sets them all back to 0 and group() computes
// those it needs. Creation times and order do not depend on the zone.
void JournalEntryIndex::useZone(const QTimeZone& zone) {
    if (zone == m_zone)
        return;
    m_zone = zone;
    for (auto& item : m_keys)
        item.second->day = 0;
}

// Opens a section for each new day and adds entries to it. Days 10, 10, 9, 10 give two sections:
// the last 10 exceeds 9, which ends the ordered state, and the lookup then finds section 0. Days
// 10, 8, 9 open three, and the final sort puts 9 before 8.
QList<JournalDaySection> JournalEntryIndex::group(const std::vector<EntryKeys*>& entries) {
    // Days for the whole list at once: the zone's offset is looked up once
    // per stretch between its transitions, not once per entry.
    LocalDayCounter counter(m_zone);
    for (EntryKeys* keys : entries) {
        if (keys->day == 0)
            keys->day = counter.julianDay(keys->createdAt);
    }
    // Timeline order makes days run newest first almost always; a day that
    // comes back (a clock turned back over midnight) joins its section.
    QList<JournalDaySection> sections;
    QList<qint64> sectionDays;
    QHash<qint64, qsizetype> sectionOf;
    bool ordered = true;
    for (EntryKeys* keys : entries) {
        const qint64 day = keys->day;
        // The last section opened is tried first, which settles a run of entries from one day
        // without a hash lookup.
        if (!sectionDays.isEmpty() && sectionDays.last() == day) {
            sections.last().entries << keys->entry;
            continue;
        }
        if (!sectionDays.isEmpty() && day > sectionDays.last())
            ordered = false;
        // While ordered, section days strictly fall, so a day below the last one cannot have a
        // section yet and the lookup is skipped.
        if (!ordered) {
            const auto found = sectionOf.constFind(day);
            if (found != sectionOf.cend()) {
                sections[*found].entries << keys->entry;
                continue;
            }
        }
        sectionOf.insert(day, sections.size());
        sectionDays << day;
        sections.append(
            JournalDaySection{JournalDates::dayKey(QDate::fromJulianDay(day)), {keys->entry}});
    }
    if (!ordered) {
        // Moves sections away from the positions noted in sectionOf, so it has to follow the loop.
        // Keys of the years 0 to 9999 have a fixed width and therefore sort as text in date order.
        std::stable_sort(
            sections.begin(), sections.end(),
            [](const JournalDaySection& a, const JournalDaySection& b) { return a.key > b.key; });
    }
    return sections;
}

// Entries keep the order of the given list within a day, and one the index has not met is observed
// on the way.
QList<JournalDaySection> JournalEntryIndex::entriesByDay(const QList<JournalEntry*>& filtered,
                                                         const QTimeZone& zone) {
    useZone(zone);
    std::vector<EntryKeys*> entries;
    entries.reserve(size_t(filtered.size()));
    for (JournalEntry* entry : filtered)
        entries.push_back(&keysOf(entry));
    return group(entries);
}

// Filters on the keys directly, without building a list of entries that would have to be looked up
// again. The count pointer may be null.
QList<JournalDaySection> JournalEntryIndex::filteredDays(const std::optional<QString>& selectedTag,
                                                         const QString& searchText,
                                                         const QTimeZone& zone,
                                                         qsizetype* filteredCount) {
    sort();
    useZone(zone);
    if (!selectedTag && searchText.isEmpty()) {
        if (filteredCount)
            *filteredCount = qsizetype(m_sortedKeys.size());
        return group(m_sortedKeys);
    }
    const QString query = JournalEntryLists::searchKey(searchText);
    std::vector<EntryKeys*> filtered;
    for (EntryKeys* keys : m_sortedKeys) {
        if (passes(*keys, selectedTag, query))
            filtered.push_back(keys);
    }
    if (filteredCount)
        *filteredCount = qsizetype(filtered.size());
    return group(filtered);
}
