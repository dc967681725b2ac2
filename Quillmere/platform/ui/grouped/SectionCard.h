#pragma once

#include <QList>
#include <QWidget>

class QVBoxLayout;

// The white rounded card of a list section, with hairlines between its
// visible rows from the text's leading edge on, as the system list draws them.
class SectionCard : public QWidget {
    Q_OBJECT
public:
    explicit SectionCard(QWidget* parent = nullptr);

    void addRow(QWidget* row);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_layout = nullptr;
    QList<QWidget*> m_rows;
};
