#pragma once

#include <QList>
#include <QScrollArea>

// The platform's grouped list in its light appearance: titled sections of
// rounded white cards on a grey ground, one under the other, scrolled with
// a thin indicator instead of a desktop scroll bar.
class GroupedList : public QScrollArea {
    Q_OBJECT
public:
    // Where a row's text starts, and the height of a row of one line.
    static constexpr int kRowInset = 16;
    static constexpr int kMinimumRowHeight = 44;

    // The sections, top to bottom.
    explicit GroupedList(const QList<QWidget*>& sections, QWidget* parent = nullptr);

    // The widget that holds the sections.
    QWidget* content() const { return widget(); }
};
