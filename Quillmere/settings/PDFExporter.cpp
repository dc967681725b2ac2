#include "settings/PDFExporter.h"

#include <cstdio>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <QUuid>

#include "platform/AtomicFile.h"
#include "platform/ExportDirectory.h"
#include "platform/LocaleDates.h"

namespace PDFExporter {

namespace {

int s_settleMs = 800;
int s_watchdogMs = 60000;

void printFailure(const QString& reason) {
    std::fputs((QStringLiteral("PDF 导出失败: ") + reason + QLatin1Char('\n')).toUtf8().constData(),
               stdout);
    std::fflush(stdout);
}

// One render: the document goes to a private file, the helper turns it into
// the PDF; every path ends in `done` once.
class PdfRender : public QObject {
public:
    PdfRender(const QString& html, QString outputPath, Completion done)
        : m_outputPath(std::move(outputPath)), m_done(std::move(done)),
          m_inputPath(ExportDirectory::path() + QStringLiteral("/.render-") +
                      QUuid::createUuid().toString(QUuid::WithoutBraces) +
                      QStringLiteral(".html")) {
        QString error;
        if (!AtomicFile::write(m_inputPath, html.toUtf8(), &error)) {
            QTimer::singleShot(0, this, [this, error] { finish(false, error); });
            return;
        }
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        connect(&m_process, &QProcess::finished, this,
                [this](int exitCode, QProcess::ExitStatus status) {
                    const QString reason =
                        QString::fromUtf8(m_process.readAllStandardError()).trimmed();
                    const bool ok = status == QProcess::NormalExit && exitCode == 0 &&
                                    QFile::exists(m_outputPath);
                    finish(ok, reason.isEmpty() ? QStringLiteral("无法生成 PDF")
                                                : reason.section(QLatin1Char('\n'), -1));
                });
        connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                finish(false, QStringLiteral("无法启动 PDF 渲染程序: ") + m_process.errorString());
        });
        m_watchdog.setSingleShot(true);
        connect(&m_watchdog, &QTimer::timeout, this,
                [this] { finish(false, QStringLiteral("页面渲染超时")); });
        m_watchdog.start(s_watchdogMs);
        m_process.start(rendererPath(), {QStringLiteral("--settle"), QString::number(s_settleMs),
                                         m_inputPath, m_outputPath});
    }

    ~PdfRender() override {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
        QFile::remove(m_inputPath);
    }

private:
    void finish(bool ok, const QString& reason) {
        if (m_finished)
            return;
        m_finished = true;
        m_watchdog.stop();
        if (!ok)
            printFailure(reason);
        const Completion done = m_done;
        const std::optional<QString> path =
            ok ? std::optional<QString>(m_outputPath) : std::nullopt;
        deleteLater();
        if (done)
            done(path);
    }

    QString m_outputPath;
    Completion m_done;
    QString m_inputPath;
    QProcess m_process;
    QTimer m_watchdog;
    bool m_finished = false;
};

} // namespace

QString rendererPath() {
    const QString beside =
        QCoreApplication::applicationDirPath() + QStringLiteral("/quillmere-pdf-render");
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QStringLiteral(QUILLMERE_PDF_RENDERER_BUILD_PATH);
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
