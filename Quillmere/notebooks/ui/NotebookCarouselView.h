#pragma once

#include <optional>

#include <QList>
#include <QWidget>

class NotebookCarouselState;
class SpringAnimation;

// The phone's strip of notebook cards: the centred card at full size, its
// neighbours smaller and dimmed. It draws what the carousel state says and
// reports the user's gestures; the notebook list applies the rules.
class NotebookCarouselView : public QWidget {
    Q_OBJECT
public:
    // What one card shows.
    struct Card {
        QString name;
        QString colorHex;
        QString icon;
        qsizetype entryCount = 0;
        std::optional<QString> preview; // none: the notebook has no entries
        QString date;
    };

    explicit NotebookCarouselView(NotebookCarouselState* state, QWidget* parent = nullptr);

    void setCards(const QList<Card>& cards);
    const QList<Card>& cards() const { return m_cards; }

    // Moves to what the state says now: with the carousel's spring, or at once.
    void animateToState();
    void jumpToState();
    void finishAnimations();

    // Where things are drawn now, in this view's coordinates.
    QRectF cardRect(int index) const;
    QRectF editButtonRect(int index) const;
    QRectF deleteButtonRect(int index) const;

    QSize sizeHint() const override;

signals:
    void cardTapped(int index);
    void editTapped(int index);
    void deleteTapped(int index);
    void dragEnded(double translation);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Geometry {
        QRectF frame; // unscaled
        double scale;
        double opacity;
        double shadowOpacity;
        double shadowRadius;
        double shadowOffsetY;
        QTransform transform; // card coordinates (0,0 at its corner) to view coordinates
    };
    Geometry geometry(int index) const;
    QRectF buttonRectInCard(int button) const; // 0 edit, 1 delete; in card coordinates
    void paintCard(QPainter& painter, int index, const Geometry& geometry) const;

    NotebookCarouselState* m_state;
    QList<Card> m_cards;
    double m_visualIndex = 0;
    double m_visualDrag = 0;
    SpringAnimation* m_indexAnimation = nullptr;
    SpringAnimation* m_dragAnimation = nullptr;

    std::optional<QPointF> m_pressPosition;
    bool m_dragging = false;
};
