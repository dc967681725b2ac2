#pragma once

#include <memory>

#include <QList>
#include <QWidget>

#include "notebooks/NotebookCarouselState.h"
#include "platform/Environment.h"
#include "store/Query.h"

class Notebook;
class NotebookCarouselView;
class NotebookFlows;
class NotebookSelection;
class PaintedButton;
class PaintedView;
class QLabel;
class SpringAnimation;
class SymbolButton;
class QVariantAnimation;

// The phone's first screen: the notebooks as a carousel of paper cards on a
// black backdrop, the theme dots in the header, and the add button at the
// foot. Tapping the centred card opens its journal through the selection.
class NotebookListView : public QWidget {
    Q_OBJECT
public:
    NotebookListView(NotebookSelection* selectedNotebook,
                     std::unique_ptr<Query<Notebook>> notebooks, const Environment& environment,
                     QWidget* parent = nullptr);
    ~NotebookListView() override;

    const NotebookCarouselState& carouselState() const { return m_carousel; }
    NotebookCarouselView* carouselView() const { return m_carouselView; }
    // The notebooks as the screen shows them now.
    const QList<Notebook*>& notebooks() const { return m_shown; }
    bool hasAppeared() const { return m_appeared; }

    // Creating, editing and deleting notebooks from this screen.
    NotebookFlows* flows() const { return m_flows; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeEmptyState();
    QWidget* makeFoot();
    PaintedButton* makeThemeDot(int themeIndex);
    void reload();
    void applyTheme();
    void themeDidChange();
    void moveCarousel();
    void tapCard(int index);
    void endDrag(double translation);
    Notebook* shownNotebook(int index) const;

    NotebookSelection* m_selection;
    std::unique_ptr<Query<Notebook>> m_notebooks;
    Environment m_environment;
    NotebookCarouselState m_carousel;
    QList<Notebook*> m_shown;
    NotebookFlows* m_flows = nullptr;
    bool m_appeared = false;

    QLabel* m_countLabel = nullptr;
    QList<PaintedButton*> m_themeDots;
    QList<double> m_dotSelection; // 0 plain, 1 current; animated
    QList<SpringAnimation*> m_dotAnimations;
    NotebookCarouselView* m_carouselView = nullptr;
    PaintedView* m_emptyState = nullptr; // draws the symbol above its texts
    double m_emptySymbolProgress = 0;    // 0 hidden below, 1 in place
    QVariantAnimation* m_appearAnimation = nullptr;
    PaintedView* m_pageIndicator = nullptr;
    double m_indicatorPosition = 0;
    SpringAnimation* m_indicatorAnimation = nullptr;
    SymbolButton* m_addButton = nullptr;
};
