#include "platform/ui/Sheet.h"

#include <QVBoxLayout>

Sheet::Sheet(QWidget* parent, QWidget* content, Style style)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_content(content), m_style(style) {
    setObjectName(style == Style::sheet ? QStringLiteral("sheet")
                                        : QStringLiteral("fullScreenCover"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    fitToPresenter();
}

Sheet* Sheet::present(QWidget* presenter, QWidget* content, Style style) {
    QWidget* window = presenter ? presenter->window() : nullptr;
    auto* sheet = new Sheet(window, content, style);
    sheet->open();
    return sheet;
}

Sheet* Sheet::hosting(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* sheet = qobject_cast<Sheet*>(w))
            return sheet;
    }
    return nullptr;
}

bool Sheet::dismiss(QWidget* widget) {
    Sheet* sheet = hosting(widget);
    if (!sheet)
        return false;
    sheet->accept();
    return true;
}

void Sheet::done(int result) {
    QDialog::done(result);
    emit dismissed();
}

void Sheet::fitToPresenter() {
    const QWidget* window = parentWidget();
    const QSize area = window ? window->size() : QSize(1024, 768);
    if (m_style == Style::fullScreenCover || area.width() < 600) {
        // A cover, and any sheet on a phone-sized window, fills the window.
        resize(area);
        if (window)
            move(window->mapToGlobal(QPoint(0, 0)));
        return;
    }
    const QSize size(qMin(area.width(), 540), qMin(area.height() - 40, 620));
    resize(size);
    if (window)
        move(window->mapToGlobal(
            QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2)));
}
