/*
 * Stacks a title label over a card and hands the card its rows in the order given. The rows become
 * children of the card, not of the section, and are deleted with it.
 */
#include "platform/ui/grouped/GroupedSection.h"

#include <QLabel>
#include <QVBoxLayout>

#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/PlainLabel.h"
#include "platform/ui/grouped/GroupedList.h"
#include "platform/ui/grouped/SectionCard.h"

GroupedSection::GroupedSection(const QString& title, const QList<QWidget*>& rows, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);

    QLabel* header = PlainLabel::make(title, Fonts::font(TextStyle::footnote),
                                      SystemColors::sectionHeader(false), this);
    header->setObjectName(QStringLiteral("sectionTitle"));
    // The same inset as the rows' text, so the title lines up with the text in the card below.
    header->setContentsMargins(GroupedList::kRowInset, 0, GroupedList::kRowInset, 0);
    layout->addWidget(header);

    m_card = new SectionCard(this);
    m_card->setObjectName(QStringLiteral("sectionCard"));
    for (QWidget* row : rows)
        m_card->addRow(row);
    layout->addWidget(m_card);
}
