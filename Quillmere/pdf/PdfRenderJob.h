#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QWebEnginePage;

// One render in the PDF helper process: loads the document into an
// off-screen page (JavaScript, remote loads and file access off; the
// document is served under a private scheme, so its size is not capped),
// lets it settle, prints it on A4 with 27 pt margins and writes the file
// atomically. Ends with finished(ok, reason) exactly once.
class PdfRenderJob : public QObject {
    Q_OBJECT
public:
    PdfRenderJob(QByteArray html, QString outputPath, int settleMs, QObject* parent = nullptr);
    ~PdfRenderJob() override;

    void start();

    // Makes the private scheme known; must run before the application object exists.
    static void registerScheme();

signals:
    void finished(bool ok, const QString& reason);

private:
    void loaded(bool ok);
    void print();
    void written(const QByteArray& pdf);
    void finish(bool ok, const QString& reason);

    QString m_id;
    QString m_outputPath;
    int m_settleMs;
    QWebEnginePage* m_page = nullptr;
    bool m_finished = false;
};
