/*
 * Shows a live viewfinder, takes one photo and closes, and separately finds out whether the
 * machine has a camera. The constructor builds the controls first and then either wires up the
 * camera session or shows a message. A captured image, a failed capture, a cancel and the timer
 * behind the message all end in dismiss(), which acts once thanks to m_done. The camera question
 * has its own state, shared by all callers for the life of the process.
 */
#include "photos/ui/CameraView.h"

#include <optional>
#include <utility>

#include <QCamera>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImageCapture>
#include <QLabel>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QVideoWidget>

#include "photos/PhotoCompression.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/Sheet.h"

namespace {

// An empty available means that no answer has come yet. The worker thread does not touch this
// state: it posts its finding to the application's thread, where the answer is written and the
// waiters are called.
struct CameraQuery {
    struct Waiter {
        QPointer<QObject> context;
        std::function<void(bool)> answer;
    };
    std::optional<bool> available;
    QThread* thread = nullptr;
    QList<Waiter> waiting;
};

CameraQuery& cameraQuery() {
    static CameraQuery query;
    return query;
}

// Call only once available holds a value, since it is read without a test. The list is emptied
// before the calls, so an answer that asks again joins a fresh list instead of the one being
// walked.
void answerWaiters() {
    CameraQuery& query = cameraQuery();
    const QList<CameraQuery::Waiter> waiting = std::exchange(query.waiting, {});
    for (const CameraQuery::Waiter& waiter : waiting) {
        if (waiter.context)
            waiter.answer(*query.available);
    }
}

} // namespace

void CameraView::checkAvailability(QObject* context, std::function<void(bool)> answer) {
    CameraQuery& query = cameraQuery();
    query.waiting.append({context, std::move(answer)});
    // A known answer is still delivered through the event loop, so the callback never runs inside
    // this call. If several calls are queued, the first serves all the waiters and the others find
    // an empty list.
    if (query.available) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &answerWaiters,
                                  Qt::QueuedConnection);
        return;
    }
    if (query.thread)
        return; // already asking
    query.thread = QThread::create([] {
        const bool available = !QMediaDevices::videoInputs().isEmpty();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [available] {
                cameraQuery().available = available;
                answerWaiters();
            },
            Qt::QueuedConnection);
    });
    query.thread->setObjectName(QStringLiteral("camera query"));
    // The question cannot be taken back: an app that quits meanwhile waits for it.
    qAddPostRoutine([] {
        if (QThread* thread = cameraQuery().thread) {
            thread->wait();
            delete thread;
            cameraQuery().thread = nullptr;
        }
    });
    query.thread->start();
}

CameraView::CameraView(CaptureHandler onCapture, QWidget* parent)
    : QWidget(parent), m_onCapture(std::move(onCapture)) {
    setObjectName(QStringLiteral("cameraView"));
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    black.setColor(QPalette::WindowText, Qt::white);
    setPalette(black);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("cameraMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setFont(Fonts::font(TextStyle::body));
    m_message->hide();

    auto* cancelButton = new QPushButton(QStringLiteral("取消"), this);
    cancelButton->setObjectName(QStringLiteral("cameraCancelButton"));
    cancelButton->setFlat(true);
    cancelButton->setFont(Fonts::font(TextStyle::body));
    cancelButton->setStyleSheet(QStringLiteral("QPushButton { color: white; border: none; }"));
    connect(cancelButton, &QPushButton::clicked, this, &CameraView::cancel);

    m_shutter = new QPushButton(this);
    m_shutter->setObjectName(QStringLiteral("shutterButton"));
    m_shutter->setFixedSize(68, 68);
    m_shutter->setCursor(Qt::PointingHandCursor);
    m_shutter->setStyleSheet(QStringLiteral(
        "QPushButton { background: white; border: 4px solid #8E8E93; border-radius: 34px; }"
        "QPushButton:pressed { background: #D1D1D6; }"
        "QPushButton:disabled { background: #3A3A3C; }"));

    // Inside a dialog, push buttons are auto-default and would react to the Enter key; neither
    // button should.
    cancelButton->setAutoDefault(false);
    m_shutter->setAutoDefault(false);

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(24, 16, 24, 24);
    controls->addWidget(cancelButton);
    controls->addStretch();
    controls->addWidget(m_shutter);
    controls->addStretch();
    // An empty space as wide as the cancel button balances it on the right, so the two equal
    // stretches put the shutter in the centre.
    controls->addSpacing(cancelButton->sizeHint().width());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    // Without a device, the camera, session and viewfinder pointers stay null, which is why
    // showUnavailable(), dismiss() and the destructor test them. The message and shutter must
    // exist before showUnavailable() is called.
    if (device.isNull()) {
        layout->addWidget(m_message, 1);
        layout->addLayout(controls);
        showUnavailable(QStringLiteral("没有可用的相机"));
        return;
    }

    m_viewfinder = new QVideoWidget(this);
    m_viewfinder->setObjectName(QStringLiteral("viewfinder"));
    layout->addWidget(m_viewfinder, 1);
    layout->addWidget(m_message);
    layout->addLayout(controls);

    m_camera = new QCamera(device, this);
    m_imageCapture = new QImageCapture(this);
    m_session = new QMediaCaptureSession(this);
    m_session->setCamera(m_camera);
    m_session->setImageCapture(m_imageCapture);
    m_session->setVideoOutput(m_viewfinder);

    connect(m_shutter, &QPushButton::clicked, this, [this] {
        if (m_imageCapture->isReadyForCapture())
            m_imageCapture->capture(); // to a buffer: imageCaptured, no file
    });
    // The shutter follows the capture object's readiness: it starts disabled below and is enabled
    // when the started camera reports that it can take a picture.
    connect(m_imageCapture, &QImageCapture::readyForCaptureChanged, m_shutter,
            &QPushButton::setEnabled);
    connect(m_imageCapture, &QImageCapture::imageCaptured, this,
            [this](int, const QImage& image) { handleCapturedImage(image); });
    connect(m_imageCapture, &QImageCapture::errorOccurred, this,
            [this](int, QImageCapture::Error, const QString&) {
                // A failed capture closes the camera without a photo.
                dismiss();
            });
    connect(m_camera, &QCamera::errorOccurred, this, [this](QCamera::Error error, const QString&) {
        if (error != QCamera::NoError)
            showUnavailable(QStringLiteral("相机无法使用"));
    });
    m_shutter->setEnabled(false);
    m_camera->start();
}

// Covers a view destroyed without passing through dismiss(), for instance together with its
// parent.
CameraView::~CameraView() {
    if (m_camera)
        m_camera->stop();
}

void CameraView::showUnavailable(const QString& message) {
    m_message->setText(message);
    m_message->show();
    m_shutter->setEnabled(false);
    if (m_viewfinder)
        m_viewfinder->hide();
    // The timer is bound to this view and does nothing if the view is destroyed first. If the user
    // cancels during the 1500 ms, or a second error starts another timer, m_done makes the late
    // call harmless.
    QTimer::singleShot(closeDelayWithoutCameraMs, this, &CameraView::dismiss);
}

void CameraView::handleCapturedImage(const QImage& image) {
    // An image that arrives after the view was cancelled is dropped. If encoding fails, the
    // handler is not called, but the view still closes.
    if (m_done)
        return;
    // The photo goes to the caller first, then the camera closes.
    if (const auto jpeg =
            PhotoCompression::encodeJpeg(image, PhotoCompression::capturedPhotoQuality)) {
        if (m_onCapture)
            m_onCapture(*jpeg);
    }
    dismiss();
}

void CameraView::cancel() {
    dismiss();
}

void CameraView::dismiss() {
    if (m_done)
        return;
    // Set before the signal and the sheet call, so a slot that calls cancel() returns at once. The
    // view is still used after the signal, so a slot must not delete it directly.
    m_done = true;
    if (m_camera)
        m_camera->stop();
    emit dismissed();
    Sheet::dismiss(this);
}
