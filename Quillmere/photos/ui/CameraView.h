#pragma once

#include <functional>

#include <QByteArray>
#include <QImage>
#include <QWidget>

class QCamera;
class QImageCapture;
class QLabel;
class QMediaCaptureSession;
class QPushButton;
class QVideoWidget;

// The full-screen camera: a viewfinder, a shutter and "取消". A taken photo is
// handed to `onCapture` once, as JPEG at quality 0.8, then the view closes
// itself; "取消" only closes it. Without a camera (or when the camera fails)
// it says so and closes after a moment.
class CameraView : public QWidget {
    Q_OBJECT
public:
    using CaptureHandler = std::function<void(const QByteArray& jpeg)>;

    explicit CameraView(CaptureHandler onCapture, QWidget* parent = nullptr);
    ~CameraView() override;

    // Whether the system reports any camera at all. Asking starts the
    // multimedia back end, which takes up to a second the first time: it is
    // asked once per run, on a thread of its own, and the answer comes on
    // `context`'s thread (unless `context` is gone). Make no camera view
    // before the answer has come.
    static void checkAvailability(QObject* context, std::function<void(bool)> answer);

    bool hasCamera() const { return m_camera != nullptr; }
    // What the capture delivers; public so the path from a picture to the
    // caller can be exercised without a camera.
    void handleCapturedImage(const QImage& image);
    void cancel();

    static constexpr int closeDelayWithoutCameraMs = 1500;

signals:
    void dismissed();

private:
    void showUnavailable(const QString& message);
    void dismiss();

    CaptureHandler m_onCapture;
    QCamera* m_camera = nullptr;
    QImageCapture* m_imageCapture = nullptr;
    QMediaCaptureSession* m_session = nullptr;
    QVideoWidget* m_viewfinder = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_shutter = nullptr;
    bool m_done = false;
};
