#include "pdf/PdfRenderJob.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QHash>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPointer>
#include <QUuid>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include "pdf/WebViewLoadDelegate.h"
#include "platform/AtomicFile.h"

namespace {

const QByteArray kScheme = QByteArrayLiteral("quillmere-export");

// Documents waiting to be loaded, by the id in their address.
QHash<QString, QByteArray>& documents() {
    static QHash<QString, QByteArray> pending;
    return pending;
}

class DocumentSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        const QString id = job->requestUrl().path().mid(1);
        const auto it = documents().constFind(id);
        if (it == documents().constEnd()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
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

} // namespace

void PdfRenderJob::registerScheme() {
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                    QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    QWebEngineUrlScheme::registerScheme(scheme);
    // The web engine shares its graphics contexts with the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

PdfRenderJob::PdfRenderJob(QByteArray html, QString outputPath, int settleMs, QObject* parent)
    : QObject(parent), m_id(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_outputPath(std::move(outputPath)), m_settleMs(settleMs) {
    documents().insert(m_id, std::move(html));
}

PdfRenderJob::~PdfRenderJob() {
    documents().remove(m_id);
}

void PdfRenderJob::start() {
    m_page = new QWebEnginePage(exportProfile(), this);
    configure(m_page->settings());
    new WebViewLoadDelegate(m_page, [this](bool ok) { loaded(ok); });
    m_page->load(QUrl(QString::fromLatin1(kScheme) + QStringLiteral("://document/") + m_id));
}

void PdfRenderJob::loaded(bool ok) {
    documents().remove(m_id);
    if (!ok) {
        finish(false, QStringLiteral("无法载入导出的文档"));
        return;
    }
    QTimer::singleShot(m_settleMs, this, [this] { print(); });
}

void PdfRenderJob::print() {
    const QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                             QMarginsF(27, 27, 27, 27), QPageLayout::Point);
    QPointer<PdfRenderJob> self(this);
    m_page->printToPdf(
        [self](const QByteArray& pdf) {
            if (self)
                self->written(pdf);
        },
        layout);
}

void PdfRenderJob::written(const QByteArray& pdf) {
    if (pdf.isEmpty()) {
        finish(false, QStringLiteral("无法生成 PDF"));
        return;
    }
    QString error;
    if (!AtomicFile::write(m_outputPath, pdf, &error)) {
        finish(false, error);
        return;
    }
    finish(true, QString());
}

void PdfRenderJob::finish(bool ok, const QString& reason) {
    if (m_finished)
        return;
    m_finished = true;
    emit finished(ok, reason);
}
