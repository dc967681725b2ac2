#pragma once

#include <QRectF>

// The arithmetic of the phone's notebook carousel: which card is centred,
// where the strip sits, what a drag or a tap does, and how creating or
// deleting a notebook moves the centred position. No painting here.
//
// currentIndex is deliberately not clamped to the list: only the operations
// below change it, so a list that shrank elsewhere leaves it pointing past
// the end until the user pages back.
class NotebookCarouselState {
public:
    static constexpr double kAreaHeight = 380;
    static constexpr double kCardHeight = 340;
    static constexpr double kCardSpacing = 16;
    static constexpr double kMaximumCardWidth = 280;
    static constexpr double kCardWidthFraction = 0.72;
    static constexpr double kPageThreshold = 50;
    static constexpr double kDragMinimumDistance = 10;

    enum class Feedback { none, selection, lightImpact };

    struct TapResult {
        bool opensNotebook = false; // the centred card was tapped
        Feedback feedback = Feedback::none;
    };

    // How a card looks, by whether it is the centred one.
    struct CardAppearance {
        double scale;
        double opacity;
        double shadowOpacity;
        double shadowRadius;
        double shadowOffsetY;
    };

    int currentIndex() const { return m_currentIndex; }
    double dragOffset() const { return m_dragOffset; }

    // C = min(0.72 W, 280).
    static double cardWidth(double areaWidth);
    // X = (W - C) / 2 - (C + 16) * currentIndex + dragOffset.
    static double stripOffset(double areaWidth, double currentIndex, double dragOffset);
    double stripOffset(double areaWidth) const;
    // The unscaled frame of card i in the area's coordinates for a strip offset.
    static QRectF cardFrame(double areaWidth, int index, double stripOffset);
    QRectF cardFrame(double areaWidth, int index) const;
    static CardAppearance appearance(bool isCurrent);
    bool isCurrent(int index) const { return index == m_currentIndex; }

    // A drag follows the finger with no resistance at either end.
    void dragChanged(double translation) { m_dragOffset = translation; }
    // The paging rule: only the final translation counts; at most one card.
    Feedback dragEnded(double translation, int notebookCount);
    // One card towards the end (+1) or the start (-1), as a drag past the
    // threshold turns it: never beyond either end.
    Feedback page(int direction, int notebookCount);
    // A tap on card i (anywhere but its buttons).
    TapResult tapCard(int index);
    // A notebook was created and is listed at `position`: its card is
    // centred. Sort orders are never renumbered, so after deletions a new
    // notebook need not be the last card.
    void notebookCreated(int position);
    // A notebook was deleted while `countBefore` notebooks (it included) were shown.
    void notebookDeleted(int countBefore);

    void setCurrentIndex(int index) { m_currentIndex = index; }

private:
    int m_currentIndex = 0;
    double m_dragOffset = 0;
};
