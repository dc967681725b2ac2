/*
 * Implements a stored journal entry and its half of the two-way link with a notebook. Setters
 * change one field, signal it and report the change to the base class, while readRecord and
 * readReference fill a loaded entry silently. The link is held twice, as m_notebook here and as an
 * item in the notebook's m_entries, so the constructor, setNotebook, readReference,
 * prepareForDeletion and the destructor each have to keep both sides in step.
 */
#include "models/JournalEntry.h"

#include "models/Notebook.h"

namespace {
// These values index the column list in entityDescription(), so both must keep the same order:
// NotebookRef is 8, the ninth column there. A column inserted in one place alone would shift the
// fields that readRecord() and record() exchange.
enum Column {
    Id,
    Text,
    PhotoFileNames,
    Tags,
    Comments,
    CreatedAt,
    UpdatedAt,
    AiReflectText,
    NotebookRef
};
}

const EntityDescription& JournalEntry::entityDescription() {
    using Kind = ColumnDescription::Kind;
    static const EntityDescription description{
        QStringLiteral("JournalEntry"),
        {
            {QStringLiteral("id"), Kind::Uuid, {}, {}},
            {QStringLiteral("text"), Kind::Text, QString(), {}},
            {QStringLiteral("photoFileNames"), Kind::StringList, QStringList(), {}},
            {QStringLiteral("tags"), Kind::StringList, QStringList(), {}},
            {QStringLiteral("comments"), Kind::StringList, QStringList(), {}},
            {QStringLiteral("createdAt"), Kind::Date, {}, {}},
            {QStringLiteral("updatedAt"), Kind::Date, {}, {}},
            {QStringLiteral("aiReflectText"), Kind::Text, QString(), {}},
            {QStringLiteral("notebook"), Kind::Reference, {}, QStringLiteral("Notebook")},
        },
        [] { return std::unique_ptr<PersistentModel>(new JournalEntry()); },
    };
    return description;
}

// Leaves the id null and both dates invalid until readRecord() fills them.
JournalEntry::JournalEntry() = default;

JournalEntry::JournalEntry(const QString& text, const QStringList& photoFileNames,
                           const QStringList& tags, Notebook* notebook, const QDateTime& createdAt,
                           const QDateTime& updatedAt)
    : m_id(QUuid::createUuid()), m_text(text), m_photoFileNames(photoFileNames), m_tags(tags) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Each time falls back on its own: with createdAt set to yesterday and updatedAt left out,
    // updatedAt becomes now and isEdited() is true.
    m_createdAt = createdAt.isValid() ? createdAt : now;
    m_updatedAt = updatedAt.isValid() ? updatedAt : now;
    if (notebook) {
        m_notebook = notebook;
        notebook->attachEntry(this);
    }
}

JournalEntry::~JournalEntry() {
    // Removes the entry without emitting entriesChanged. The pointer is already null if the
    // notebook died first or prepareForDeletion() has run.
    if (m_notebook)
        m_notebook->m_entries.removeOne(this);
}

Notebook* JournalEntry::notebook() const {
    return m_notebook;
}

// The setters from here to setAiReflectText() share one order: an equal value returns with no
// signal, and the field is assigned before the signal so that listeners read the new value. Lists
// compare in order, so the same tags rearranged count as a change.
void JournalEntry::setId(const QUuid& id) {
    if (m_id == id)
        return;
    m_id = id;
    emit idChanged();
    didChangeStoredProperty();
}

void JournalEntry::setText(const QString& text) {
    if (m_text == text)
        return;
    m_text = text;
    emit textChanged();
    didChangeStoredProperty();
}

void JournalEntry::setPhotoFileNames(const QStringList& names) {
    if (m_photoFileNames == names)
        return;
    m_photoFileNames = names;
    emit photoFileNamesChanged();
    didChangeStoredProperty();
}

void JournalEntry::setTags(const QStringList& tags) {
    if (m_tags == tags)
        return;
    m_tags = tags;
    emit tagsChanged();
    didChangeStoredProperty();
}

void JournalEntry::setComments(const QStringList& comments) {
    if (m_comments == comments)
        return;
    m_comments = comments;
    emit commentsChanged();
    didChangeStoredProperty();
}

void JournalEntry::setCreatedAt(const QDateTime& createdAt) {
    if (m_createdAt == createdAt)
        return;
    m_createdAt = createdAt;
    emit createdAtChanged();
    didChangeStoredProperty();
}

void JournalEntry::setUpdatedAt(const QDateTime& updatedAt) {
    if (m_updatedAt == updatedAt)
        return;
    m_updatedAt = updatedAt;
    emit updatedAtChanged();
    didChangeStoredProperty();
}

void JournalEntry::setAiReflectText(const QString& text) {
    if (m_aiReflectText == text)
        return;
    m_aiReflectText = text;
    emit aiReflectTextChanged();
    didChangeStoredProperty();
}

void JournalEntry::setNotebook(Notebook* notebook) {
    if (m_notebook == notebook)
        return;
    // While the old notebook emits entriesChanged from this call, notebook() still returns it
    // although its list no longer holds the entry. notebookChanged comes last, when both sides
    // agree.
    if (m_notebook)
        m_notebook->detachEntry(this);
    m_notebook = notebook;
    if (notebook)
        notebook->attachEntry(this);
    emit notebookChanged();
    didChangeStoredProperty();
}

void JournalEntry::readRecord(const StoreRecord& record) {
    m_id = record.uuid(Id);
    m_text = record.text(Text);
    m_photoFileNames = record.stringList(PhotoFileNames);
    m_tags = record.stringList(Tags);
    m_comments = record.stringList(Comments);
    m_createdAt = record.date(CreatedAt);
    m_updatedAt = record.date(UpdatedAt);
    m_aiReflectText = record.text(AiReflectText);
}

PersistentModel* JournalEntry::referencedObject(int column) const {
    return column == NotebookRef ? m_notebook.data() : nullptr;
}

void JournalEntry::readReference(int column, PersistentModel* target) {
    auto* notebook = qobject_cast<Notebook*>(target);
    if (column != NotebookRef || !notebook)
        return;
    // Loaded entries join their notebook in row order, without a search.
    m_notebook = notebook;
    // Must run once per loaded entry: append() does not look for duplicates, and the destructor's
    // removeOne() would take out just one of two.
    notebook->m_entries.append(this);
}

StoreRecord JournalEntry::record() const {
    StoreRecord record(entityDescription());
    record.setValue(Id, m_id);
    record.setValue(Text, m_text);
    record.setValue(PhotoFileNames, m_photoFileNames);
    record.setValue(Tags, m_tags);
    record.setValue(Comments, m_comments);
    record.setValue(CreatedAt, m_createdAt);
    record.setValue(UpdatedAt, m_updatedAt);
    record.setValue(AiReflectText, m_aiReflectText);
    return record;
}

void JournalEntry::prepareForDeletion() {
    if (m_notebook) {
        Notebook* notebook = m_notebook;
        // Cleared before detachEntry(), so entriesChanged listeners see an entry without a
        // notebook and the destructor has nothing left to remove.
        m_notebook = nullptr;
        notebook->detachEntry(this);
    }
}
