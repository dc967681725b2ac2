/*
 * Declares the stored notebook model: its fields are Qt properties with change signals, while its
 * entries are a plain pointer list that JournalEntry, as a friend, helps keep in step. The
 * protected overrides are the store's way in and out, turning a record into fields and fields into
 * a record.
 */
#pragma once

#include <memory>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include "store/PersistentModel.h"

// A forward declaration is enough because this header only holds and passes pointers; code that
// looks inside an entry needs its full header.
class JournalEntry;

// A named, coloured notebook that holds entries.
class Notebook : public PersistentModel {
    Q_OBJECT
    Q_PROPERTY(QUuid id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString colorHex READ colorHex WRITE setColorHex NOTIFY colorHexChanged)
    Q_PROPERTY(QString icon READ icon WRITE setIcon NOTIFY iconChanged)
    Q_PROPERTY(QDateTime createdAt READ createdAt WRITE setCreatedAt NOTIFY createdAtChanged)
    Q_PROPERTY(qint64 sortOrder READ sortOrder WRITE setSortOrder NOTIFY sortOrderChanged)
public:
    Notebook(const QString& name, const QString& colorHex, const QString& icon, qint64 sortOrder);
    ~Notebook() override;

    // The schema keeps the address of this description, so it has to refer to an object that
    // outlives the call. The virtual entity() gives the same one through a base pointer.
    static const EntityDescription& entityDescription();
    const EntityDescription& entity() const override { return entityDescription(); }

    QUuid id() const { return m_id; }
    QString name() const { return m_name; }
    QString colorHex() const { return m_colorHex; }
    QString icon() const { return m_icon; }
    QDateTime createdAt() const { return m_createdAt; }
    qint64 sortOrder() const { return m_sortOrder; }
    // The entries in no particular order; every screen sorts what it shows.
    const QList<JournalEntry*>& entries() const { return m_entries; }

    void setId(const QUuid& id);
    void setName(const QString& name);
    void setColorHex(const QString& colorHex);
    void setIcon(const QString& icon);
    void setCreatedAt(const QDateTime& createdAt);
    void setSortOrder(qint64 sortOrder);
    // Makes `entry` one of this notebook's entries (its notebook becomes this).
    void appendEntry(JournalEntry* entry);

signals:
    void idChanged();
    void nameChanged();
    void colorHexChanged();
    void iconChanged();
    void createdAtChanged();
    void sortOrderChanged();
    // The entries are not a Q_PROPERTY, so nothing links this signal to them in the meta-object;
    // listeners connect to it by name.
    void entriesChanged();

protected:
    void readRecord(const StoreRecord& record) override;
    StoreRecord record() const override;
    QList<PersistentModel*> cascadeOnDelete() const override;

private:
    friend class JournalEntry; // keeps the inverse of JournalEntry::notebook
    // Private, so outside code has to supply a name, colour, icon and sort order.
    Notebook();
    void attachEntry(JournalEntry* entry);
    void detachEntry(JournalEntry* entry);

    QUuid m_id;
    QString m_name;
    QString m_colorHex;
    QString m_icon;
    QDateTime m_createdAt;
    qint64 m_sortOrder = 0;
    // Plain pointers: the list by itself neither frees an entry nor notices when one is destroyed,
    // so a deleted entry must be taken out.
    QList<JournalEntry*> m_entries;
};
