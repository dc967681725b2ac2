#pragma once

#include <optional>

#include <QStringList>
#include <QWidget>

#include "theme/AppTheme.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class SymbolButton;

// The area under the journal's header while searching: the search field
// with its clear button, and a row of tag chips that sets the tag filter.
// Sizes are fixed; colours follow the theme.
class JournalSearchArea : public QWidget {
    Q_OBJECT
public:
    explicit JournalSearchArea(QWidget* parent = nullptr);

    QLineEdit* searchField() const { return m_field; }
    void setSearchText(const QString& text);
    // The chips (all tags, in order) and the selected one.
    void setTags(const QStringList& tags, const std::optional<QString>& selectedTag);
    void setTheme(const AppTheme& theme);

signals:
    void searchTextEdited(const QString& text);
    void tagClicked(const QString& tag);
    void clearTagClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildChips();
    void applyTheme();

    AppTheme m_theme;
    QWidget* m_fieldRow;
    QLabel* m_searchSymbol;
    QLineEdit* m_field;
    SymbolButton* m_clearButton;
    QScrollArea* m_chipScroll;
    QWidget* m_chipStrip;
    QHBoxLayout* m_chipRow;
    QStringList m_tags;
    std::optional<QString> m_selectedTag;
    bool m_chipsValid = false;
};
