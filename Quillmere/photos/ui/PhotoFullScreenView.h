#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class ProgressView;

// The identity of the photo shown full screen: its file name.
struct PhotoID {
    QString id;
};

// One photo alone on a full-screen cover, fitted whole between the bar and
// the bottom edge. "关闭" is the only way out; until the photo loads (and for
// good when it cannot) a progress indicator turns in the middle.
class PhotoFullScreenView : public QWidget {
    Q_OBJECT
public:
    explicit PhotoFullScreenView(const QString& fileName, QWidget* parent = nullptr);

    QString fileName() const { return m_fileName; }
    bool isLoaded() const { return !m_image.isNull(); }

signals:
    // "关闭" was tapped (the cover closes itself when it is in one).
    void closeRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class PhotoArea;

    void load();

    QString m_fileName;
    QString m_path;
    QImage m_image;
    QSize m_loadedFor;
    PhotoArea* m_area;
    ProgressView* m_progress;
};
