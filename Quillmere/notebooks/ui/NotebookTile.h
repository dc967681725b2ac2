#pragma once

#include <QColor>
#include <QWidget>

// A notebook's tile: a rounded square in the notebook's colour with its
// symbol in white. The sidebar rows and the editor's preview show it.
class NotebookTile : public QWidget {
    Q_OBJECT
public:
    NotebookTile(int side, double cornerRadius, double symbolPointSize, QWidget* parent = nullptr);

    void setColor(const QColor& color);
    void setSymbol(const QString& symbol);
    QColor color() const { return m_color; }
    QString symbol() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_cornerRadius;
    double m_symbolPointSize;
    QColor m_color;
    QString m_symbol;
};
