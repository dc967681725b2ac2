/*
 * Declares the stored model of a journal entry, with its fields exposed as notifying properties.
 * Code that creates an entry uses the public constructor and the setters; the storage layer
 * instead builds an empty one through the factory in entityDescription(), then fills it through
 * the protected overrides. The notebook is kept apart from the plain fields: it travels through
 * referencedObject() and readReference(), not through record().
 */
#pragma once

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "store/PersistentModel.h"

class Notebook;

// One dated entry of a notebook: Markdown text, photo names, tags, later
// comments and the saved AI reflection. The model never touches updatedAt by
// itself; every operation that changes an entry sets it.
class JournalEntry : public PersistentModel {
    Q_OBJECT
    Q_PROPERTY(QUuid id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QStringList photoFileNames READ photoFileNames WRITE setPhotoFileNames NOTIFY
                   photoFileNamesChanged)
    Q_PROPERTY(QStringList tags READ tags WRITE setTags NOTIFY tagsChanged)
    Q_PROPERTY(QStringList comments READ comments WRITE setComments NOTIFY commentsChanged)
    Q_PROPERTY(QDateTime createdAt READ createdAt WRITE setCreatedAt NOTIFY createdAtChanged)
    Q_PROPERTY(QDateTime updatedAt READ updatedAt WRITE setUpdatedAt NOTIFY updatedAtChanged)
    Q_PROPERTY(Notebook* notebook READ notebook WRITE setNotebook NOTIFY notebookChanged)
    Q_MOC_INCLUDE("models/Notebook.h")
    Q_PROPERTY(
        QString aiReflectText READ aiReflectText WRITE setAiReflectText NOTIFY aiReflectTextChanged)
public:
    // Left-out times take one reading of the clock for both, so a new entry
    // does not count as edited.
    JournalEntry(const QString& text, const QStringList& photoFileNames, const QStringList& tags,
                 Notebook* notebook, const QDateTime& createdAt = {},
                 const QDateTime& updatedAt = {});
    ~JournalEntry() override;

    static const EntityDescription& entityDescription();
    const EntityDescription& entity() const override { return entityDescription(); }

    QUuid id() const { return m_id; }
    QString text() const { return m_text; }
    QStringList photoFileNames() const { return m_photoFileNames; }
    QStringList tags() const { return m_tags; }
    QStringList comments() const { return m_comments; }
    QDateTime createdAt() const { return m_createdAt; }
    QDateTime updatedAt() const { return m_updatedAt; }
    QString aiReflectText() const { return m_aiReflectText; }
    // Defined in the .cpp because QPointer can only cast to Notebook where that type is complete.
    Notebook* notebook() const;

    bool hasAIReflect() const { return !m_aiReflectText.isEmpty(); }
    // Strictly later, so equal times mean unedited: created and updated at 10:00 gives false,
    // updated at 10:01 gives true.
    bool isEdited() const { return m_updatedAt > m_createdAt; }

    void setId(const QUuid& id);
    void setText(const QString& text);
    void setPhotoFileNames(const QStringList& names);
    void setTags(const QStringList& tags);
    void setComments(const QStringList& comments);
    void setCreatedAt(const QDateTime& createdAt);
    void setUpdatedAt(const QDateTime& updatedAt);
    void setAiReflectText(const QString& text);
    // Moves the entry to another notebook (or none); both lists follow.
    void setNotebook(Notebook* notebook);

signals:
    // Each signal follows a real change made through its setter; loading a record emits none of
    // them.
    void idChanged();
    void textChanged();
    void photoFileNamesChanged();
    void tagsChanged();
    void commentsChanged();
    void createdAtChanged();
    void updatedAtChanged();
    void aiReflectTextChanged();
    void notebookChanged();

protected:
    void readRecord(const StoreRecord& record) override;
    StoreRecord record() const override;
    PersistentModel* referencedObject(int column) const override;
    void readReference(int column, PersistentModel* target) override;
    void prepareForDeletion() override;

private:
    // Notebook's destructor clears m_notebook directly, without going through setNotebook() and
    // its signals.
    friend class Notebook;
    // Private, so an entry without an id or dates comes only from the factory in
    // entityDescription() or from Notebook.
    JournalEntry();

    QUuid m_id;
    QString m_text;
    QStringList m_photoFileNames;
    QStringList m_tags;
    QStringList m_comments;
    QDateTime m_createdAt;
    QDateTime m_updatedAt;
    QString m_aiReflectText;
    // Does not own the notebook. While it is set, the notebook's m_entries should hold this entry
    // exactly once; change the link through setNotebook() to keep that true.
    QPointer<Notebook> m_notebook;
};
