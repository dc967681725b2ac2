/*
 * Declares a card widget that tracks its entry without owning it and holds the two callbacks by
 * value.
 */
#pragma once

#include <functional>

#include <QColor>
#include <QPointer>
#include <QWidget>

#include "platform/Environment.h"

class JournalEntry;

// The card of one entry in the journal timeline.
class EntryCardView : public QWidget {
    Q_OBJECT
public:
    EntryCardView(JournalEntry* entry, const QColor& accentColor, std::function<void()> onEdit,
                  std::function<void()> onDelete, int entryIndex, const Environment& environment,
                  QWidget* parent = nullptr);

    // Null when the card was made without an entry or the entry has since been destroyed.
    JournalEntry* entry() const;

private:
    QPointer<JournalEntry> m_entry;
    QColor m_accentColor;
    std::function<void()> m_onEdit;
    std::function<void()> m_onDelete;
    int m_entryIndex;
    Environment m_environment;
};
