#pragma once

#include <optional>

#include <QPointer>
#include <QWidget>

#include "theme/AppTheme.h"

class Notebook;
class NotebookTile;
class QLabel;
class QMenu;

// One notebook in the tablet sidebar: its tile, name and number of entries.
// A click selects it; the context menu offers 编辑 and 删除.
class NotebookSidebarRow : public QWidget {
    Q_OBJECT
public:
    explicit NotebookSidebarRow(Notebook* notebook, QWidget* parent = nullptr);

    Notebook* notebook() const;
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    // Reads the notebook's fields again and takes the theme's colours.
    void refresh(const AppTheme& theme);

    // The row's context menu, shown without blocking (tests trigger its actions).
    QMenu* showContextMenu(const QPoint& globalPosition);

signals:
    void clicked();
    void editRequested();
    void deleteRequested();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<Notebook> m_notebook;
    NotebookTile* m_tile = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_count = nullptr;
    AppTheme m_theme;
    std::optional<AppTheme> m_styledTheme;
    bool m_selected = false;
};
