#include "pdf/PdfRenderJob.h"

#include <algorithm>

#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageRanges>
#include <QPageSize>
#include <QPointer>
#include <QRegularExpression>
#include <QUuid>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include "pdf/WebViewLoadDelegate.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/Paths.h"

namespace {

const QByteArray kScheme = QByteArrayLiteral("quillmere-export");

// The largest a photo is drawn on an A4 page (682 × 400 CSS pixels for the
// photo class), at twice that for a sharp print; larger photos are scaled
// down while they are decoded, so a big photo never sits whole in memory.
constexpr QSize kPrintSize(1400, 800);

struct ServedPhotos {
    QString directory;
    int delayMs = 0;
    int served = 0;
    int requested = 0;
    PdfRenderJob* reporter = nullptr;
};

ServedPhotos& photos() {
    static ServedPhotos served;
    return served;
}

// Documents waiting to be loaded, by the id in their address.
QHash<QString, QByteArray>& documents() {
    static QHash<QString, QByteArray> pending;
    return pending;
}

// The photo at print size: the file unchanged when it is small enough (or
// cannot be decoded here), else decoded straight to the smaller size.
QByteArray photoAtPrintSize(const QString& path, QByteArray* type) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() &&
        (size.width() > kPrintSize.width() || size.height() > kPrintSize.height())) {
        reader.setScaledSize(size.scaled(kPrintSize, Qt::KeepAspectRatio));
        const QImage image = reader.read();
        if (!image.isNull()) {
            const bool png = path.endsWith(QLatin1String(".png"));
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            if (image.save(&buffer, png ? "PNG" : "JPEG", png ? -1 : 90)) {
                *type = png ? QByteArrayLiteral("image/png") : QByteArrayLiteral("image/jpeg");
                return bytes;
            }
        }
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    *type = path.endsWith(QLatin1String(".png")) ? QByteArrayLiteral("image/png")
                                                 : QByteArrayLiteral("image/jpeg");
    return file.readAll();
}

void servePhoto(QWebEngineUrlRequestJob* job) {
    const QString name = job->requestUrl().path(QUrl::FullyDecoded).mid(1);
    ServedPhotos& served = photos();
    // Only plain names inside the photo folder: the document cannot reach
    // any other file.
    if (served.directory.isEmpty() || !Paths::isPlainFileName(name)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    QByteArray type;
    const QByteArray bytes = photoAtPrintSize(served.directory + QLatin1Char('/') + name, &type);
    if (bytes.isEmpty()) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto* buffer = new QBuffer(job);
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    const auto reply = [job = QPointer<QWebEngineUrlRequestJob>(job), buffer, type] {
        if (!job)
            return;
        job->reply(type, buffer);
        ServedPhotos& served = photos();
        ++served.served;
        if (served.reporter)
            QMetaObject::invokeMethod(
                served.reporter, [reporter = served.reporter, count = served.served] {
                    emit reporter->progressed(PdfRenderProtocol::PhotoServed{count});
                });
    };
    // Held back one after another, each `delayMs` after the one before.
    if (served.delayMs > 0)
        QTimer::singleShot(served.delayMs * ++served.requested, job, reply);
    else
        reply();
}

class DocumentSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        if (job->requestUrl().host() == QLatin1String("photo")) {
            servePhoto(job);
            return;
        }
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

// Nothing but the document, its photos and inline data may load.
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
    // Lets the document reach its photos under the private scheme; file
    // addresses stay out of reach, as the interceptor blocks every other scheme.
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::AutoLoadImages, true);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
}

// CPU time (clock ticks) used so far by this process and every process it
// started (the web engine's renderer, GPU and utility processes).
qint64 workTicksOfProcessTree() {
    QHash<qint64, qint64> parentOf;
    QHash<qint64, qint64> ticksOf;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // Fields after the command name, which is in parentheses and may hold spaces.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            continue;
        parentOf.insert(pid, fields.at(1).toLongLong());
        ticksOf.insert(pid, fields.at(11).toLongLong() + fields.at(12).toLongLong());
    }
    const qint64 self = QCoreApplication::applicationPid();
    qint64 total = 0;
    for (auto it = ticksOf.cbegin(); it != ticksOf.cend(); ++it) {
        for (qint64 pid = it.key(), hops = 0; pid > 1 && hops < 16;
             pid = parentOf.value(pid), ++hops) {
            if (pid == self) {
                total += it.value();
                break;
            }
        }
    }
    return total;
}

} // namespace

void PdfRenderJob::allowRunningAsRoot() {
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

void PdfRenderJob::keepRendererInForeground() {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--disable-renderer-backgrounding"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
                (flags + " --disable-renderer-backgrounding").trimmed());
}

void PdfRenderJob::registerScheme() {
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                    QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    QWebEngineUrlScheme::registerScheme(scheme);
    // The web engine shares its graphics contexts with the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

PdfRenderJob::PdfRenderJob(QByteArray html, QString outputPath, Options options, QObject* parent)
    : QObject(parent), m_id(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_outputPath(std::move(outputPath)), m_options(std::move(options)) {
    documents().insert(m_id, std::move(html));
    photos() = {m_options.photosDirectory, m_options.photoDelayMs, 0, 0, this};
    m_workSampler.setInterval(500);
    connect(&m_workSampler, &QTimer::timeout, this, &PdfRenderJob::sampleWork);
}

PdfRenderJob::~PdfRenderJob() {
    documents().remove(m_id);
    if (photos().reporter == this)
        photos().reporter = nullptr;
}

void PdfRenderJob::start() {
    m_page = new QWebEnginePage(exportProfile(), this);
    configure(m_page->settings());
    connect(m_page, &QWebEnginePage::loadProgress, this,
            [this](int percent) { emit progressed(PdfRenderProtocol::Loading{percent}); });
    new WebViewLoadDelegate(m_page, [this](bool ok) { loaded(ok); });
    // Nothing is ever shown on screen: the page is not laid out for it. A
    // long document then loads at once, and printing lays it out afresh
    // (in print, screen rules do not apply) several times faster than
    // over an earlier screen layout. A script of this program's own (the
    // document's scripts stay off) adds the rule before the document loads.
    QWebEngineScript noScreenLayout;
    noScreenLayout.setInjectionPoint(QWebEngineScript::DocumentCreation);
    noScreenLayout.setWorldId(QWebEngineScript::ApplicationWorld);
    noScreenLayout.setSourceCode(QStringLiteral(
        "(function () {"
        "  var sheet = new CSSStyleSheet();"
        "  sheet.replaceSync('@media screen { body { display: none !important; } }');"
        "  document.adoptedStyleSheets = [sheet];"
        "})()"));
    m_page->scripts().insert(noScreenLayout);
    m_workSampler.start();
    m_page->load(QUrl(QString::fromLatin1(kScheme) + QStringLiteral("://document/") + m_id));
}

void PdfRenderJob::sampleWork() {
    // An idle web engine still wakes now and then; work is a tenth of a core
    // or more over the interval.
    const qint64 ticks = workTicksOfProcessTree();
    const qint64 busyTicks = sysconf(_SC_CLK_TCK) * m_workSampler.interval() / 10000;
    if (m_lastWorkTicks >= 0 && ticks - m_lastWorkTicks >= std::max<qint64>(1, busyTicks))
        emit progressed(PdfRenderProtocol::Busy{});
    m_lastWorkTicks = ticks;
}

void PdfRenderJob::loaded(bool ok) {
    documents().remove(m_id);
    if (!ok) {
        finish(false, QStringLiteral("无法载入导出的文档"));
        return;
    }
    QTimer::singleShot(m_options.settleMs, this, [this] { settled(); });
}

QPageLayout PdfRenderJob::pageLayout() {
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(27, 27, 27, 27),
                       QPageLayout::Point);
}

double PdfRenderJob::pagesFilledBy(double heightPx) {
    constexpr double pxPerPoint = 96.0 / 72.0;
    return heightPx / (pageLayout().paintRect(QPageLayout::Point).height() * pxPerPoint);
}

void PdfRenderJob::settled() {
    m_settled = true;
    if (!m_options.measureBefore.isEmpty())
        measure();
    else if (!m_options.waitForPages || m_pagesGiven)
        print();
}

void PdfRenderJob::measure() {
    // The height of the document above each entry asked for (by its index),
    // laid out at the width of a printed page; read by a script of this
    // program's own (the document's scripts stay off).
    constexpr double pxPerPoint = 96.0 / 72.0;
    const double widthPx = pageLayout().paintRect(QPageLayout::Point).width() * pxPerPoint;
    QStringList indexes;
    for (const int index : std::as_const(m_options.measureBefore))
        indexes.append(QString::number(index));
    const QString script =
        QStringLiteral(
            "(function () {"
            "  document.adoptedStyleSheets = [];"
            "  var root = document.documentElement;"
            "  root.style.width = '%1px';"
            "  var entries = document.querySelectorAll('div.entry');"
            "  var top = root.getBoundingClientRect().top;"
            "  var end = Math.max(root.getBoundingClientRect().height, root.scrollHeight);"
            "  var body = document.body;"
            "  if (body && body.scrollWidth > body.clientWidth + 1) return 'wide';"
            "  return [%2].map(function (i) {"
            "    return i < entries.length ? entries[i].getBoundingClientRect().top - top"
            "                              : end;"
            "  });"
            "})()")
            .arg(widthPx, 0, 'f', 2)
            .arg(indexes.join(QLatin1Char(',')));
    QPointer<PdfRenderJob> self(this);
    m_page->runJavaScript(
        script, QWebEngineScript::ApplicationWorld, [self](const QVariant& heights) {
            if (!self)
                return;
            // Wider than the page, the document is printed smaller to fit,
            // on fewer pages than its height tells.
            if (heights.toString() == QLatin1String("wide")) {
                emit self->progressed(PdfRenderProtocol::MeasuredWide{});
                self->finish(true, QString());
                return;
            }
            PdfRenderProtocol::Measured measured;
            for (const QVariant& height : heights.toList())
                measured.pagesAbove.append(pagesFilledBy(height.toDouble()));
            if (measured.pagesAbove.size() != self->m_options.measureBefore.size()) {
                self->finish(false, QStringLiteral("无法测量导出的文档"));
                return;
            }
            emit self->progressed(measured);
            self->finish(true, QString());
        });
}

void PdfRenderJob::printPages(int first, int last) {
    if (m_finished)
        return;
    if (first <= 0) {
        finish(true, QString());
        return;
    }
    m_options.firstPage = first;
    m_options.lastPage = std::max(first, last);
    // Pages given before the document has settled wait for it.
    m_pagesGiven = true;
    if (m_settled)
        print();
}

namespace {

// Pages in a PDF as the web engine writes it (one plain page object each).
qsizetype pagesIn(const QByteArray& pdf) {
    static const QRegularExpression pageObject(QStringLiteral("/Type\\s*/Page(?![a-zA-Z])"));
    return QString::fromLatin1(pdf).count(pageObject);
}

} // namespace

void PdfRenderJob::print() {
    emit progressed(PdfRenderProtocol::Printing{});
    const QPageLayout layout = pageLayout();
    // Asked for pages that all lie past the end, the web engine prints every
    // page instead. So a later run is led by the first page, which always
    // exists: the engine then prints the first page and what of the run
    // exists, and the joiner drops the lead.
    QPageRanges ranges;
    if (m_options.firstPage > 1)
        ranges.addPage(1);
    if (m_options.firstPage > 0)
        ranges.addRange(m_options.firstPage, m_options.lastPage);
    QPointer<PdfRenderJob> self(this);
    m_page->printToPdf(
        [self](const QByteArray& pdf) {
            if (self)
                self->written(pdf);
        },
        layout, ranges);
}

void PdfRenderJob::written(const QByteArray& pdf) {
    if (pdf.isEmpty()) {
        finish(false, QStringLiteral("无法生成 PDF"));
        return;
    }
    if (m_options.firstPage > 1) {
        // The first page leads a later run (see print()): alone, the run
        // lies past the last page and there is nothing to write.
        const qsizetype pages = pagesIn(pdf);
        if (pages == 0) {
            finish(false, QStringLiteral("无法生成 PDF"));
            return;
        }
        if (pages == 1) {
            emit progressed(PdfRenderProtocol::NothingToPrint{});
            finish(true, QString());
            return;
        }
    }
    QString error;
    if (!AtomicFile::write(m_outputPath, pdf, &error)) {
        finish(false, error);
        return;
    }
    if (m_options.firstPage > 0)
        emit progressed(
            PdfRenderProtocol::RunPrinted{int(pagesIn(pdf) - (m_options.firstPage > 1))});
    emit progressed(PdfRenderProtocol::Written{pdf.size()});
    finish(true, QString());
}

void PdfRenderJob::finish(bool ok, const QString& reason) {
    if (m_finished)
        return;
    m_finished = true;
    m_workSampler.stop();
    emit finished(ok, reason);
}
