#pragma once

#include <QAbstractButton>

// The delete mark on a photo: a white cross on a red disc
// ("xmark.circle.fill" as the palette rendering shows it).
class RemovePhotoButton : public QAbstractButton {
    Q_OBJECT
public:
    RemovePhotoButton(int side, const QString& objectName, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
