/*
 * Works out the carousel's layout and paging from two values, the centred index and the current
 * drag distance. Layout functions derive positions from them without changing them; drags, taps
 * and list changes update them and, where the user acted, return the feedback to play.
 */
#include "notebooks/NotebookCarouselState.h"

#include <algorithm>

// A width of 375 gives 270, while 400 would give 288 and is capped at 280.
double NotebookCarouselState::cardWidth(double areaWidth) {
    return std::min(kCardWidthFraction * areaWidth, kMaximumCardWidth);
}

// For width 375 the card is 270, so index 0 puts the strip at 52.5 and index 1 at 52.5 - 286 =
// -233.5. Card 1 then starts at -233.5 + 286 = 52.5, centred again.
double NotebookCarouselState::stripOffset(double areaWidth, double currentIndex,
                                          double dragOffset) {
    const double card = cardWidth(areaWidth);
    return (areaWidth - card) / 2 - (card + kCardSpacing) * currentIndex + dragOffset;
}

double NotebookCarouselState::stripOffset(double areaWidth) const {
    return stripOffset(areaWidth, m_currentIndex, m_dragOffset);
}

QRectF NotebookCarouselState::cardFrame(double areaWidth, int index, double stripOffset) {
    const double card = cardWidth(areaWidth);
    return QRectF(stripOffset + index * (card + kCardSpacing), 0, card, kCardHeight);
}

QRectF NotebookCarouselState::cardFrame(double areaWidth, int index) const {
    return cardFrame(areaWidth, index, stripOffset(areaWidth));
}

NotebookCarouselState::CardAppearance NotebookCarouselState::appearance(bool isCurrent) {
    if (isCurrent)
        return {1.0, 1.0, 0.3, 12, 8};
    return {0.9, 0.6, 0.15, 6, 4};
}

NotebookCarouselState::Feedback NotebookCarouselState::dragEnded(double translation,
                                                                 int notebookCount) {
    Feedback feedback = Feedback::none;
    // A leftward drag is negative and moves to the next card. Both tests are strict, so exactly 50
    // either way stays put.
    if (translation < -kPageThreshold)
        feedback = page(+1, notebookCount);
    else if (translation > kPageThreshold)
        feedback = page(-1, notebookCount);
    // Cleared even when no page turned, so the strip settles on a card.
    m_dragOffset = 0;
    return feedback;
}

NotebookCarouselState::Feedback NotebookCarouselState::page(int direction, int notebookCount) {
    if (direction > 0 && m_currentIndex < notebookCount - 1) {
        ++m_currentIndex;
        return Feedback::selection;
    }
    if (direction < 0 && m_currentIndex > 0) {
        --m_currentIndex;
        return Feedback::selection;
    }
    return Feedback::none;
}

NotebookCarouselState::TapResult NotebookCarouselState::tapCard(int index) {
    if (index == m_currentIndex)
        return {true, Feedback::lightImpact};
    m_currentIndex = index;
    return {false, Feedback::selection};
}

void NotebookCarouselState::notebookCreated(int position) {
    m_currentIndex = position;
}

// With 3 notebooks and index 2, the index drops to 1; index 1 stays and now shows the following
// card. Deleting the only notebook gives max(-1, 0) = 0.
void NotebookCarouselState::notebookDeleted(int countBefore) {
    if (m_currentIndex >= countBefore - 1)
        m_currentIndex = std::max(countBefore - 2, 0);
}
