#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPageLayout>
#include <QString>
#include <QTimer>

#include "export/PdfRenderProtocol.h"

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
//
// Several jobs can share one long document, each printing a run of its
// pages: with `waitForPages` a job waits for printPages(); with
// `measureBefore` a job prints nothing and reports how many pages the
// document fills above each of those entries.
class PdfRenderJob : public QObject {
    Q_OBJECT
public:
    struct Options {
        int settleMs = 800;      // lets layout and images settle after the load
        QString photosDirectory; // where photo addresses are served from; none when empty
        int photoDelayMs = 0;    // tests slow each photo down
        int firstPage = 0;       // pages to print, from 1; all when 0
        int lastPage = 0;        // may lie past the end of the document
        bool waitForPages = false;
        QList<int> measureBefore; // entry indexes, in the order of the document
    };

    PdfRenderJob(QByteArray html, QString outputPath, Options options, QObject* parent = nullptr);
    ~PdfRenderJob() override;

    void start();
    // The pages to print, from 1 (`last` may lie past the end); none when
    // `first` is 0: the job then ends without writing a file.
    void printPages(int first, int last);

    // The A4 page with 27 pt margins every job prints on.
    static QPageLayout pageLayout();
    // How many pages a document of `heightPx` CSS pixels, laid out at the
    // page's width, fills at least, before breaks push lines down.
    static double pagesFilledBy(double heightPx);

    // Makes the private scheme known; must run before the application object exists.
    static void registerScheme();
    // The web engine's sandbox cannot run as root: there the process goes
    // without it, so nobody has to set a flag from outside. Call before the
    // application object exists.
    static void allowRunningAsRoot();
    // A page without a view counts as hidden, and the web engine lowers the
    // priority of its renderer; the user is waiting for this one. Call
    // before the application object exists.
    static void keepRendererInForeground();

signals:
    // Load progress, a photo served, work of the web engine, the document
    // measured, printing, the run printed, the file written, or a run past
    // the last page (no file).
    void progressed(const PdfRenderProtocol::Report& report);
    void finished(bool ok, const QString& reason);

private:
    void loaded(bool ok);
    void settled();
    void measure();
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
    bool m_settled = false;
    bool m_pagesGiven = false;
};
