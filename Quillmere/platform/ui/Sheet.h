#pragma once

#include <QDialog>

// A modal presentation over the window: a sheet, or a cover that fills the
// window. The sheet owns its content and deletes itself when dismissed.
// Presenting never blocks, so tests drive sheets like any other widget.
class Sheet : public QDialog {
    Q_OBJECT
public:
    enum class Style { sheet, fullScreenCover };

    static Sheet* present(QWidget* presenter, QWidget* content, Style style = Style::sheet);
    // Closes the sheet that hosts `widget` (the content or anything inside
    // it); false when it is not inside a sheet.
    static bool dismiss(QWidget* widget);
    static Sheet* hosting(QWidget* widget);

    QWidget* content() const { return m_content; }
    Style style() const { return m_style; }

signals:
    void dismissed();

protected:
    void done(int result) override;

private:
    Sheet(QWidget* parent, QWidget* content, Style style);
    void fitToPresenter();

    QWidget* m_content;
    Style m_style;
};
