/*
 * Turns an HTML string into an A4 PDF file by means of a web engine page. Each render parks its
 * HTML in a shared table under a fresh id and loads an address of a private scheme, whose handler
 * looks that id up and replies with the bytes. After the load comes a settling pause, then
 * printing and a file write, and the outcome reaches the caller as a path or nullopt. A watchdog
 * ends renders that take too long.
 */
#include "PDFExporter.h"

#include <cstdio>

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include "WebViewLoadDelegate.h"
#include "platform/AtomicFile.h"
#include "platform/ExportDirectory.h"
#include "platform/LocaleDates.h"

namespace PDFExporter {

namespace {

// Stands above s_schemeRegistered because statics in one file are initialised from top to bottom,
// and the registration reads this name.
const QByteArray kScheme = QByteArrayLiteral("quillmere-export");
int s_settleMs = 800;
int s_watchdogMs = 60000;

// Documents waiting to be loaded, by the id in their address.
QHash<QString, QByteArray>& documents() {
    static QHash<QString, QByteArray> pending;
    return pending;
}

class DocumentSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        // The path is "/" plus the id, so the first character is dropped.
        const QString id = job->requestUrl().path().mid(1);
        const auto it = documents().constFind(id);
        if (it == documents().constEnd()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The job owns the buffer, which has to stay alive until the reply has been read. The
        // buffer holds its own reference to the bytes, so removing the table entry later doesn't
        // affect it.
        auto* buffer = new QBuffer(job);
        buffer->setData(*it);
        buffer->open(QIODevice::ReadOnly);
        job->reply(QByteArrayLiteral("text/html;charset=utf-8"), buffer);
    }
};

// Nothing but the document itself and inline data may load.
class LocalOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QByteArray scheme = info.requestUrl().scheme().toLatin1();
        if (scheme != kScheme && scheme != "data")
            info.block(true);
    }
};

QWebEngineProfile* exportProfile() {
    // One profile serves all renders. The application owns it, and the QPointer turns null when it
    // is destroyed, so a later call makes a new one instead of using a dangling pointer.
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        profile = new QWebEngineProfile(QCoreApplication::instance()); // off the record
        profile->installUrlSchemeHandler(kScheme, new DocumentSchemeHandler(profile));
        profile->setUrlRequestInterceptor(new LocalOnlyInterceptor(profile));
        profile->setHttpCacheType(QWebEngineProfile::NoCache);
        profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    }
    return profile;
}

void configure(QWebEngineSettings* settings) {
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadImages, true);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
}

void printFailure(const QString& reason) {
    std::fputs((QStringLiteral("PDF 导出失败: ") + reason + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// One render: load, settle, print, write; every path ends in `done` once.
class PdfRender : public QObject {
public:
    PdfRender(const QString& html, QString path, Completion done)
        : m_id(QUuid::createUuid().toString(QUuid::WithoutBraces)), m_path(std::move(path)),
          m_done(std::move(done)) {
        // Must be in the table before load() below, since the handler fails requests for unknown
        // ids.
        documents().insert(m_id, html.toUtf8());
        m_page = new QWebEnginePage(exportProfile(), this);
        configure(m_page->settings());
        new WebViewLoadDelegate(m_page, [this](bool ok) { loaded(ok); });
        m_watchdog.setSingleShot(true);
        connect(&m_watchdog, &QTimer::timeout, this,
                [this] { finish(std::nullopt, QStringLiteral("页面渲染超时")); });
        // A single limit covers loading, settling and printing together: with the defaults, 800 of
        // the 60000 ms go to the pause.
        m_watchdog.start(s_watchdogMs);
        m_page->load(QUrl(QString::fromLatin1(kScheme) + QStringLiteral("://document/") + m_id));
    }

    // Covers a render that ends before loaded() was called, for example by the watchdog; otherwise
    // the entry is already gone.
    ~PdfRender() override { documents().remove(m_id); }

private:
    void loaded(bool ok) {
        documents().remove(m_id);
        if (!ok) {
            finish(std::nullopt, QStringLiteral("无法载入导出的文档"));
            return;
        }
        QTimer::singleShot(s_settleMs, this, [this] { print(); });
    }

    void print() {
        // A4 is 595 by 842 points, so margins of 27 leave 541 by 788 for the content.
        const QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                 QMarginsF(27, 27, 27, 27), QPageLayout::Point);
        // The print callback can run when the render is already gone, for example after a timeout;
        // the guard then ignores the result.
        QPointer<PdfRender> self(this);
        m_page->printToPdf(
            [self](const QByteArray& pdf) {
                if (self)
                    self->written(pdf);
            },
            layout);
    }

    void written(const QByteArray& pdf) {
        if (pdf.isEmpty()) {
            finish(std::nullopt, QStringLiteral("无法生成 PDF"));
            return;
        }
        QString error;
        if (!AtomicFile::write(m_path, pdf, &error)) {
            finish(std::nullopt, error);
            return;
        }
        finish(m_path, QString());
    }

    void finish(const std::optional<QString>& path, const QString& reason) {
        // The watchdog and a late load or print result can both arrive here; the first one wins.
        if (m_finished)
            return;
        m_finished = true;
        m_watchdog.stop();
        if (!path)
            printFailure(reason);
        const Completion done = m_done;
        // Deferred since finish() can be running inside a signal from the timer or a callback from
        // the page, both of which die with this object.
        deleteLater();
        if (done)
            done(path);
    }

    QString m_id;
    QString m_path;
    Completion m_done;
    QWebEnginePage* m_page = nullptr;
    QTimer m_watchdog;
    bool m_finished = false;
};

// The scheme has to be known before the application object exists.
const bool s_schemeRegistered = [] {
    registerScheme();
    return true;
}();

} // namespace

void registerScheme() {
    static bool done = false;
    // A repeated call does nothing, so callers may ask again although the static initialiser has
    // already run.
    if (done)
        return;
    done = true;
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                    QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    QWebEngineUrlScheme::registerScheme(scheme);
    // The web engine shares its graphics contexts with the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

QString journalFileName(const QString& extension) {
    return QStringLiteral("Journal_") + LocaleDates::abbreviatedDate(QDateTime::currentDateTime()) +
           QLatin1Char('.') + extension;
}

void renderHTMLtoPDF(const QString& html, Completion done) {
    renderHTMLToPDFFile(html, journalFileName(QStringLiteral("pdf")), std::move(done));
}

void renderHTMLToPDFFile(const QString& html, const QString& fileName, Completion done) {
    const QString path = ExportDirectory::filePath(fileName);
    if (path.isEmpty()) {
        printFailure(QStringLiteral("无效的文件名 “%1”").arg(fileName));
        // Reported from the event loop, so done never runs before this function returns.
        QTimer::singleShot(0, [done = std::move(done)] {
            if (done)
                done(std::nullopt);
        });
        return;
    }
    new PdfRender(html, path, std::move(done)); // deletes itself when it ends
}

void setTimingsForTesting(int settleMs, int watchdogMs) {
    s_settleMs = settleMs;
    s_watchdogMs = watchdogMs;
}

} // namespace PDFExporter
