#pragma once

#include <QPointer>
#include <QWidget>

#include "theme/AppTheme.h"
#include "theme/FontSizeLevel.h"

class Notebook;
class PaintedView;
class QLabel;
class SymbolButton;

// The journal's header: back, the notebook's tile, name and entry count,
// and the search, feedback, AI and settings buttons; below them today's date,
// which opens the jump to a date. Every size follows the text-size level.
// The buttons only report taps; the screen decides what they change.
class JournalHeaderView : public QWidget {
    Q_OBJECT
public:
    explicit JournalHeaderView(QWidget* parent = nullptr);

    void setNotebook(Notebook* notebook);
    void setEntryCount(qsizetype count);
    void setSearchShown(bool shown);
    void setAppearance(const AppTheme& theme, FontSizeLevel level);
    // Writes today's date again (the row shows the date of its last update).
    void updateToday();

signals:
    void backClicked();
    void searchClicked();
    void feedbackClicked();
    void aiClicked();
    void settingsClicked();
    void todayClicked();

private:
    void updateNotebook();
    void applyAppearance();

    QPointer<Notebook> m_notebook;
    AppTheme m_theme;
    FontSizeLevel m_level;
    SymbolButton* m_backButton;
    PaintedView* m_tile;
    QLabel* m_name;
    QLabel* m_count;
    SymbolButton* m_searchButton;
    SymbolButton* m_feedbackButton;
    SymbolButton* m_aiButton;
    SymbolButton* m_settingsButton;
    SymbolButton* m_todayButton;
    QColor m_tileColor;
    QString m_tileSymbol;
};
