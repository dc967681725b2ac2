#pragma once

#include <QColor>
#include <QStringList>
#include <QWidget>

#include "theme/AppTheme.h"
#include "theme/FontSizeLevel.h"

class QVBoxLayout;

// The comments ("补记") of an entry card: one row per comment, as stored and
// as plain text, labelled 补记 or 补记1, 补记2 ...; a bar on the leading edge.
// Each row's context menu offers 删除补记.
class EntryCardComments : public QWidget {
    Q_OBJECT
public:
    explicit EntryCardComments(QWidget* parent = nullptr);

    void setComments(const QStringList& comments, AppTheme theme, FontSizeLevel fontSize,
                     const QColor& accentColor);
    QStringList comments() const { return m_comments; }

signals:
    void deleteRequested(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showRowMenu(int index, const QPoint& globalPosition);

    QStringList m_comments;
    AppTheme m_theme;
    QColor m_accentColor;
    QVBoxLayout* m_rows = nullptr;
};
