/*
 * Lays out a label and a value at opposite ends of a row, keeping the value label so that callers
 * can reach it later through valueLabel().
 */
#include "platform/ui/grouped/ValueRow.h"

#include <QHBoxLayout>
#include <QLabel>

#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/PlainLabel.h"
#include "platform/ui/grouped/GroupedList.h"

ValueRow::ValueRow(const QString& label, const QString& value, QWidget* parent) : QWidget(parent) {
    setMinimumHeight(GroupedList::kMinimumRowHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(GroupedList::kRowInset, 0, GroupedList::kRowInset, 0);
    layout->addWidget(
        PlainLabel::make(label, Fonts::font(TextStyle::body), SystemColors::label(false), this));
    // The stretch takes up the spare width and so pushes the value to the trailing edge.
    layout->addStretch(1);
    m_value = PlainLabel::make(value, Fonts::font(TextStyle::body),
                               SystemColors::secondaryLabel(false), this);
    layout->addWidget(m_value);
}
