#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QWebEnginePage;

// One render in the PDF helper process: loads the document into an
// off-screen page (JavaScript, remote loads and file access off; the
// document and its photos are served under a private scheme, so its size is
// not capped and no photo travels inside it), lets it settle, prints it on
// A4 with 27 pt margins and writes the file
// atomically. Ends with finished(ok, reason) exactly once.
//
// While it runs it reports every sign of life through progressed(): load
// progress, each photo served, and work done by the web engine's processes
// (their CPU time moving), so that its caller can tell a long render from a
// stalled one.
class PdfRenderJob : public QObject {
    Q_OBJECT
public:
    struct Options {
        int settleMs = 800;      // lets layout and images settle after the load
        QString photosDirectory; // where photo addresses are served from; none when empty
        int photoDelayMs = 0;    // tests slow each photo down
    };

    PdfRenderJob(QByteArray html, QString outputPath, Options options, QObject* parent = nullptr);
    ~PdfRenderJob() override;

    void start();

    // Makes the private scheme known; must run before the application object exists.
    static void registerScheme();
    // The web engine's sandbox cannot run as root: there the process goes
    // without it, so nobody has to set a flag from outside. Call before the
    // application object exists.
    static void allowRunningAsRoot();

signals:
    // "load 40", "photo 3", "busy", "printing", "written 123456"
    void progressed(const QString& event);
    void finished(bool ok, const QString& reason);

private:
    void loaded(bool ok);
    void print();
    void written(const QByteArray& pdf);
    void finish(bool ok, const QString& reason);
    void sampleWork();

    QString m_id;
    QString m_outputPath;
    Options m_options;
    QWebEnginePage* m_page = nullptr;
    QTimer m_workSampler;
    qint64 m_lastWorkTicks = -1;
    bool m_finished = false;
};
