#pragma once

#include <QScrollArea>

// A vertical scroll view whose content is as wide as the view and as tall as
// its layout asks, re-measured whenever that layout changes (a row shown or
// hidden, text that wraps differently). A plain resizable QScrollArea
// measures content whose height depends on its width only when the area
// itself is resized.
class ScrollView : public QScrollArea {
    Q_OBJECT
public:
    explicit ScrollView(QWidget* parent = nullptr);

    void setContent(QWidget* content);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
