/*
 * Shows one entry's text on a card, read once at construction, and stores the colour, index and
 * callbacks it was given. A null entry gives a blank card.
 */
#include "EntryCardView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "models/JournalEntry.h"

// A plain card until the full card (menu, photos, reflection, exports) lands.
EntryCardView::EntryCardView(JournalEntry* entry, const QColor& accentColor,
                             std::function<void()> onEdit, std::function<void()> onDelete,
                             int entryIndex, const Environment& environment, QWidget* parent)
    : QWidget(parent), m_entry(entry), m_accentColor(accentColor), m_onEdit(std::move(onEdit)),
      m_onDelete(std::move(onDelete)), m_entryIndex(entryIndex), m_environment(environment) {
    setObjectName(QStringLiteral("entryCard"));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(entry ? entry->text() : QString(), this);
    // Plain text makes a body such as "<b>x</b>" appear literally instead of as markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    layout->addWidget(text);
}

JournalEntry* EntryCardView::entry() const {
    return m_entry;
}
