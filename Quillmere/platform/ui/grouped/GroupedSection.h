#pragma once

#include <QList>
#include <QWidget>

class SectionCard;

// One section of a grouped list: its title in small grey letters over the
// card that holds its rows.
class GroupedSection : public QWidget {
    Q_OBJECT
public:
    GroupedSection(const QString& title, const QList<QWidget*>& rows, QWidget* parent = nullptr);

    SectionCard* card() const { return m_card; }

private:
    SectionCard* m_card = nullptr;
};
