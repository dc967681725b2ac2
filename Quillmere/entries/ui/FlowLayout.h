#pragma once

#include <QLayout>
#include <QList>

// Sets its widgets side by side at their own ideal sizes, left to right, and
// starts a new line below whenever the next one would run past the width
// (the tag chips of the entry editor). Lines are aligned at their tops.
class FlowLayout : public QLayout {
    Q_OBJECT
public:
    explicit FlowLayout(double spacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    double flowSpacing() const { return m_spacing; }

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QList<QLayoutItem*> visibleItems() const;
    QList<QSizeF> itemSizes() const;

    double m_spacing;
    QList<QLayoutItem*> m_items;
};
