#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

// A stored photo as a square with corners of radius 8, scaled to fill it
// (centred, the overflow cut off). A photo file missing on this device is
// restored from its synced record first. While loading, or when there is no
// image, a grey square with the "photo" symbol stands in.
class PhotoThumbnail : public QWidget {
    Q_OBJECT
public:
    PhotoThumbnail(const QString& fileName, double size, QWidget* parent = nullptr);

    QString fileName() const { return m_fileName; }
    double side() const { return m_size; }
    bool isLoaded() const { return !m_image.isNull(); }
    QImage image() const { return m_image; }

    // Looks for the photo (restoring a missing file) and starts loading it.
    // Runs when the thumbnail is first shown; again when nothing was found.
    void load();

    QSize sizeHint() const override;

signals:
    void loaded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QString m_fileName;
    double m_size;
    QImage m_image;
    bool m_requested = false;
};
