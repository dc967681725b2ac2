/*
 * Implements a stored notebook and the list of entries that belong to it. Entries join or leave
 * through JournalEntry::setNotebook(), which calls attachEntry() and detachEntry() here; those two
 * change the list and signal it but leave the entry's own pointer to the caller. The list is not
 * part of the stored record: after loading, it is rebuilt as each entry's readReference() appends
 * itself.
 */
#include "models/Notebook.h"

#include "models/JournalEntry.h"

namespace {
// Indexes the column list in entityDescription(), so the two orders must match.
enum Column { Id, Name, ColorHex, Icon, CreatedAt, SortOrder };
}

const EntityDescription& Notebook::entityDescription() {
    using Kind = ColumnDescription::Kind;
    static const EntityDescription description{
        QStringLiteral("Notebook"),
        {
            {QStringLiteral("id"), Kind::Uuid, {}, {}},
            {QStringLiteral("name"), Kind::Text, QString(), {}},
            {QStringLiteral("colorHex"), Kind::Text, QStringLiteral("FF8C00"), {}},
            {QStringLiteral("icon"), Kind::Text, QStringLiteral("book.fill"), {}},
            {QStringLiteral("createdAt"), Kind::Date, {}, {}},
            {QStringLiteral("sortOrder"), Kind::Integer, qint64(0), {}},
        },
        [] { return std::unique_ptr<PersistentModel>(new Notebook()); },
    };
    return description;
}

Notebook::Notebook() = default;

Notebook::Notebook(const QString& name, const QString& colorHex, const QString& icon,
                   qint64 sortOrder)
    : m_id(QUuid::createUuid()), m_name(name), m_colorHex(colorHex), m_icon(icon),
      m_createdAt(QDateTime::currentDateTimeUtc()), m_sortOrder(sortOrder) {}

Notebook::~Notebook() {
    // The entries may outlive the notebook, and their destructors reach into m_entries through
    // this pointer. QPointer would clear itself only later, in the QObject base destructor.
    for (JournalEntry* entry : std::as_const(m_entries))
        entry->m_notebook = nullptr;
}

void Notebook::setId(const QUuid& id) {
    if (m_id == id)
        return;
    m_id = id;
    emit idChanged();
    didChangeStoredProperty();
}

void Notebook::setName(const QString& name) {
    if (m_name == name)
        return;
    m_name = name;
    emit nameChanged();
    didChangeStoredProperty();
}

void Notebook::setColorHex(const QString& colorHex) {
    if (m_colorHex == colorHex)
        return;
    m_colorHex = colorHex;
    emit colorHexChanged();
    didChangeStoredProperty();
}

void Notebook::setIcon(const QString& icon) {
    if (m_icon == icon)
        return;
    m_icon = icon;
    emit iconChanged();
    didChangeStoredProperty();
}

void Notebook::setCreatedAt(const QDateTime& createdAt) {
    if (m_createdAt == createdAt)
        return;
    m_createdAt = createdAt;
    emit createdAtChanged();
    didChangeStoredProperty();
}

void Notebook::setSortOrder(qint64 sortOrder) {
    if (m_sortOrder == sortOrder)
        return;
    m_sortOrder = sortOrder;
    emit sortOrderChanged();
    didChangeStoredProperty();
}

// Goes through the entry so that it also leaves its previous notebook; a null entry is ignored.
void Notebook::appendEntry(JournalEntry* entry) {
    if (entry)
        entry->setNotebook(this);
}

void Notebook::attachEntry(JournalEntry* entry) {
    // A repeated attach neither adds a second item nor signals. The search is linear in the number
    // of entries.
    if (m_entries.contains(entry))
        return;
    m_entries.append(entry);
    emit entriesChanged();
}

void Notebook::detachEntry(JournalEntry* entry) {
    // Signals only if the entry was in the list.
    if (m_entries.removeOne(entry))
        emit entriesChanged();
}

void Notebook::readRecord(const StoreRecord& record) {
    m_id = record.uuid(Id);
    m_name = record.text(Name);
    m_colorHex = record.text(ColorHex);
    m_icon = record.text(Icon);
    m_createdAt = record.date(CreatedAt);
    m_sortOrder = record.integer(SortOrder);
}

StoreRecord Notebook::record() const {
    StoreRecord record(entityDescription());
    record.setValue(Id, m_id);
    record.setValue(Name, m_name);
    record.setValue(ColorHex, m_colorHex);
    record.setValue(Icon, m_icon);
    record.setValue(CreatedAt, m_createdAt);
    record.setValue(SortOrder, m_sortOrder);
    return record;
}

// Deleting a notebook takes its entries along. The result is a separate list, so it stays whole
// while prepareForDeletion() on each entry shrinks m_entries.
QList<PersistentModel*> Notebook::cascadeOnDelete() const {
    return {m_entries.cbegin(), m_entries.cend()};
}
