#pragma once

#include <QAbstractButton>
#include <QColor>

// A tappable list row: a leading symbol, a title, a trailing secondary text
// and the disclosure chevron of a navigation link, each optional.
class RowButton : public QAbstractButton {
    Q_OBJECT
public:
    RowButton(const QString& symbol, const QColor& symbolColor, const QString& title,
              const QColor& titleColor, QWidget* parent = nullptr);

    void setTrailingText(const QString& text) { m_trailing = text; }
    void setShowsChevron(bool shows) { m_chevron = shows; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    QColor m_symbolColor;
    QColor m_titleColor;
    QString m_trailing;
    bool m_chevron = false;
};
