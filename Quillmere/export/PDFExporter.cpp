#include "export/PDFExporter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include "export/ExportHTML.h"
#include "export/PdfRenderProtocol.h"
#include "models/PhotoStorage.h"
#include "platform/LocaleDates.h"
#include "platform/Log.h"
#include "platform/files/ExportDirectory.h"

namespace PDFExporter {

namespace {

int s_settleMs = 800;
int s_stallMs = 30000;
int s_photoDelayMs = 0;

void printFailure(const QString& reason) {
    Log::printLine(QStringLiteral("PDF 导出失败: ") + reason);
}

// Helpers side by side: each keeps a core busy (its page, and the web
// engine's PDF work) and waits part of its time (start-up, settling).
int helpersAtOnce() {
    return std::max(1, QThread::idealThreadCount() * 3 / 4);
}

// What one helper may hold for a document of `entries` entries: the engine's
// own 100 MB or so, and about 100 KB for each laid-out entry (one render of
// 10,000 text entries peaks near 0.95 GB).
qint64 helperMemoryFor(qsizetype entries) {
    return (qint64(100) << 20) + qint64(entries) * 100 * 1024;
}

// Memory the system can give new processes without swapping; 0 when unknown.
qint64 availableMemory() {
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : meminfo.readAll().split('\n')) {
        if (line.startsWith("MemAvailable:"))
            return line.mid(13).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// Far past the last page of any document: the last run reaches to the end.
constexpr int kToTheEnd = 1000000;

// One helper process: it renders a document, or a run of its pages given
// later (`waitsForRun`), or only measures it (`measureBefore`). `end` is
// called once. Every line the helper writes is a sign of life and restarts
// the stall limit.
class Helper : public QObject {
public:
    struct Job {
        QString input;
        QString output;           // none when measuring
        bool waitsForRun = false; // prints the run printPages() gives
        QList<qsizetype> measureBefore;
    };
    struct Callbacks {
        std::function<void()> printing;
        std::function<void(const QList<double>& pages)> measured;
        std::function<void(bool ok, QString reason)> end;
    };

    Helper(Job job, Callbacks callbacks, QObject* parent)
        : QObject(parent), m_job(std::move(job)), m_callbacks(std::move(callbacks)) {
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        connect(m_process, &QProcess::readyReadStandardOutput, this, &Helper::readSigns);
        connect(m_process, &QProcess::finished, this,
                [this](int exitCode, QProcess::ExitStatus status) {
                    readSigns();
                    const QString reason =
                        QString::fromUtf8(m_process->readAllStandardError()).trimmed();
                    const bool wrote = m_job.output.isEmpty()
                                           ? m_measured
                                           : (m_nothingToPrint || QFile::exists(m_job.output));
                    const bool ok = status == QProcess::NormalExit && exitCode == 0 && wrote;
                    end(ok, reason.isEmpty() ? QStringLiteral("无法生成 PDF")
                                             : reason.section(QLatin1Char('\n'), -1));
                });
        connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                end(false, QStringLiteral("无法启动 PDF 渲染程序: ") + m_process->errorString());
        });
        m_stall.setSingleShot(true);
        connect(&m_stall, &QTimer::timeout, this,
                [this] { end(false, QStringLiteral("页面渲染停滞")); });
        // A helper waiting for its run waits for the measuring helper, which
        // is watched by its own limit.
        if (!m_job.waitsForRun)
            m_stall.start(s_stallMs);
        QStringList arguments{QStringLiteral("--settle"), QString::number(s_settleMs),
                              QStringLiteral("--photos"), PhotoStorage::photosDirectory()};
        if (s_photoDelayMs > 0)
            arguments << QStringLiteral("--photo-delay") << QString::number(s_photoDelayMs);
        if (m_job.waitsForRun)
            arguments << QStringLiteral("--pages-from-input");
        if (!m_job.measureBefore.isEmpty()) {
            QStringList indexes;
            for (const qsizetype index : std::as_const(m_job.measureBefore))
                indexes.append(QString::number(index));
            arguments << QStringLiteral("--measure-before") << indexes.join(QLatin1Char(','));
        }
        arguments << m_job.input;
        if (!m_job.output.isEmpty())
            arguments << m_job.output;
        m_process->start(rendererPath(), arguments);
    }

    ~Helper() override { stop(); }

    // The run of pages this helper prints; none when `first` is 0.
    void printPages(int first, int last) {
        if (!m_process || !m_callbacks.end)
            return;
        m_nothingToPrint = first <= 0;
        m_stall.start(s_stallMs);
        const QString line =
            PdfRenderProtocol::format(PdfRenderProtocol::PagesToPrint{first, last});
        m_process->write((line + QLatin1Char('\n')).toLatin1());
    }
    bool printsNothing() const { return m_nothingToPrint; }
    bool hasPrinted() const { return m_printed; }
    // The pages of its run the helper printed; -1 before it reports them.
    int runPages() const { return m_runPages; }

    // Kills a running helper without waiting for it: the process object goes
    // once the process has ended, and the main thread never waits.
    void stop() {
        m_stall.stop();
        if (!m_process)
            return;
        QProcess* process = m_process;
        m_process = nullptr;
        process->disconnect(this);
        if (process->state() == QProcess::NotRunning) {
            process->deleteLater();
            return;
        }
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        process->kill();
    }

private:
    // Every line is a sign of life; some also say what the helper has done.
    void readSigns() {
        while (m_process && m_process->canReadLine()) {
            const QByteArray line = m_process->readLine();
            if (!m_callbacks.end)
                continue;
            if (m_stall.isActive())
                m_stall.start(s_stallMs);
            if (const std::optional<PdfRenderProtocol::Report> report =
                    PdfRenderProtocol::parseReport(QString::fromUtf8(line)))
                take(*report);
        }
    }

    void take(const PdfRenderProtocol::Report& report) {
        using namespace PdfRenderProtocol;
        if (std::holds_alternative<Printing>(report)) {
            m_printed = true;
            if (m_callbacks.printing)
                m_callbacks.printing();
        } else if (std::holds_alternative<NothingToPrint>(report)) {
            m_nothingToPrint = true;
        } else if (const auto* run = std::get_if<RunPrinted>(&report)) {
            m_runPages = run->pages;
        } else if (std::holds_alternative<MeasuredWide>(report)) {
            m_measured = true;
            if (m_callbacks.measured)
                m_callbacks.measured({});
        } else if (const auto* measured = std::get_if<Measured>(&report)) {
            m_measured = measured->pagesAbove.size() == m_job.measureBefore.size();
            if (m_measured && m_callbacks.measured)
                m_callbacks.measured(measured->pagesAbove);
        }
    }

    void end(bool ok, const QString& reason) {
        if (!m_callbacks.end)
            return;
        m_stall.stop();
        const auto onEnd = std::move(m_callbacks.end);
        m_callbacks = {};
        if (!ok)
            stop();
        onEnd(ok, reason);
    }

    Job m_job;
    Callbacks m_callbacks;
    bool m_nothingToPrint = false;
    bool m_printed = false;
    bool m_measured = false;
    int m_runPages = -1;
    QProcess* m_process = new QProcess; // owned; see stop()
    QTimer m_stall;
};

// One document printed by several helpers side by side, each a run of its
// pages, joined in order: the same pages a single render prints, as every
// helper lays out all of the document up to its run. Every path ends in
// `done` once (or in nothing after cancel()).
class DocumentsRender : public Render {
public:
    DocumentsRender(Documents documents, QString outputPath, Completion done)
        : Render(QCoreApplication::instance()), m_documents(std::move(documents)),
          m_outputPath(std::move(outputPath)), m_done(std::move(done)),
          m_folder(m_documents.paths.isEmpty()
                       ? QString()
                       : QFileInfo(m_documents.paths.first()).absolutePath()),
          m_helperCount(int(m_documents.paths.size())) {
        for (int i = 0; i < m_helperCount; ++i) {
            m_pieces.append(m_folder + QStringLiteral("/piece-%1.pdf").arg(i));
            m_runFirst.append(1);
        }
        QTimer::singleShot(0, this, [this] {
            if (m_documents.paths.isEmpty() ||
                m_documents.cuts.size() != m_documents.paths.size() - 1)
                fail(QStringLiteral("没有要渲染的文档"));
            else
                startHelpers();
        });
    }

    ~DocumentsRender() override {
        delete m_measurer;
        qDeleteAll(m_helpers);
        m_helpers.clear();
        if (m_join.state() != QProcess::NotRunning) {
            m_join.kill();
            m_join.waitForFinished(2000);
        }
        // The documents and pieces of a long journal are many megabytes:
        // removed beside the main thread.
        if (!m_folder.isEmpty() &&
            QFileInfo(m_folder).fileName().startsWith(QLatin1String(".render-")))
            QThreadPool::globalInstance()->start(
                [folder = m_folder] { QDir(folder).removeRecursively(); });
    }

    void cancel() override {
        if (m_ended)
            return;
        m_ended = true;
        deleteLater();
    }

private:
    // One helper per event-loop turn: starting a process takes the main
    // thread a moment, and several at once would add up to a visible stall.
    // With several, one more helper only measures the whole document.
    void startHelpers() {
        if (m_ended)
            return;
        const bool shared = m_helperCount > 1;
        if (shared && !m_measurer) {
            Helper::Callbacks callbacks;
            callbacks.measured = [this](const QList<double>& pages) { assignRuns(pages); };
            callbacks.end = [this](bool ok, const QString& reason) {
                if (!ok)
                    fail(reason);
            };
            m_measurer = new Helper({m_documents.paths.last(), QString(), false, m_documents.cuts},
                                    std::move(callbacks), this);
        } else if (m_helpers.size() < m_helperCount) {
            const int index = int(m_helpers.size());
            Helper::Callbacks callbacks;
            callbacks.printing = [this] {
                ++m_printing;
                report();
            };
            callbacks.end = [this, index](bool ok, const QString& reason) {
                pieceEnded(index, ok, reason);
            };
            m_helpers.append(
                new Helper({m_documents.paths.at(index), m_pieces.at(index), shared, {}},
                           std::move(callbacks), this));
            if (!m_runs.isEmpty())
                giveRun(index);
        } else {
            return;
        }
        QTimer::singleShot(0, this, [this] { startHelpers(); });
    }

    // Helper k holds the document up to a cut between entries (the last the
    // whole of it). The measuring helper tells how many pages the document
    // fills above each cut: lines pushed to the next page only add to that,
    // and the margins a page break swallows take less than 5 % of it. So
    // helper k prints, from where the run before ends, the pages its part
    // surely fills: everything after its cut lies past the end of its run,
    // and its pages are those of the whole document. The last prints to the
    // end. Each other prints one page more, dropped when joined: that page
    // exists only if its part reaches past its run, which the join checks.
    void assignRuns(const QList<double>& pagesAboveCuts) {
        if (pagesAboveCuts.isEmpty()) {
            // Printed smaller to fit the page: the heights tell nothing.
            renderAsOne();
            return;
        }
        int next = 1;
        for (int index = 0; index < m_helperCount; ++index) {
            if (index == m_helperCount - 1) {
                m_runs.append({next, kToTheEnd});
                break;
            }
            const int last = int(std::floor(pagesAboveCuts.value(index) * 0.95)) - 1;
            if (last >= next) {
                m_runs.append({next, last});
                next = last + 1;
            } else {
                m_runs.append({0, 0});
            }
        }
        for (int index = 0; index < m_helpers.size(); ++index)
            giveRun(index);
    }

    void giveRun(int index) {
        const auto [first, last] = m_runs.at(index);
        if (first > 0)
            m_runFirst[index] = first;
        const bool closed = index < m_helperCount - 1;
        m_helpers.at(index)->printPages(first, first > 0 && closed ? last + 1 : last);
    }

    // Whether helper `index` printed all its run and the page after it.
    bool runIsWhole(int index) const {
        if (m_helperCount == 1 || index == m_helperCount - 1 || m_runs.at(index).first == 0)
            return true;
        const auto [first, last] = m_runs.at(index);
        return m_helpers.at(index)->runPages() == last + 1 - first + 1;
    }

    void pieceEnded(int index, bool ok, const QString& reason) {
        if (m_ended)
            return;
        Helper* helper = m_helpers.value(index);
        if (!ok) {
            fail(reason);
            return;
        }
        if (!runIsWhole(index) ||
            (index == m_helperCount - 1 && m_helperCount > 1 && helper->printsNothing())) {
            // The document printed otherwise than measured: one helper
            // prints it all instead.
            QTimer::singleShot(0, this, [this] { renderAsOne(); });
            return;
        }
        if (helper && !helper->printsNothing())
            m_written.append(index);
        ++m_piecesDone;
        if (helper && helper->hasPrinted())
            --m_printing;
        report();
        if (m_piecesDone < m_helperCount)
            return;
        std::sort(m_written.begin(), m_written.end());
        if (m_written.isEmpty() || m_runFirst.at(m_written.first()) != 1) {
            fail(QStringLiteral("无法生成 PDF"));
            return;
        }
        if (m_written.size() == 1) {
            moveIntoPlace(m_pieces.at(m_written.first()));
            return;
        }
        // Every later run begins with the document's first page as its lead;
        // every run but the last ends with the page after it.
        QStringList pages;
        for (const int written : std::as_const(m_written)) {
            const QString from =
                m_runFirst.at(written) == 1 ? QStringLiteral("1") : QStringLiteral("2");
            const bool last = written == m_helperCount - 1;
            pages << m_pieces.at(written)
                  << from + (last ? QStringLiteral("-z") : QStringLiteral("-r2"));
        }
        join(pages);
    }

    // Starts over with one helper printing the whole document.
    void renderAsOne() {
        if (m_ended || m_helperCount == 1)
            return;
        discardHelpers();
        m_documents = {{m_documents.paths.last()}, {}};
        m_helperCount = 1;
        m_pieces = {m_folder + QStringLiteral("/whole.pdf")};
        m_runFirst = {1};
        m_runs.clear();
        m_written.clear();
        m_piecesDone = 0;
        m_printing = 0;
        report();
        startHelpers();
    }

    // Helpers are let go later, as this may run inside one's own report.
    void discardHelpers() {
        if (m_measurer) {
            m_measurer->stop();
            m_measurer->deleteLater();
            m_measurer = nullptr;
        }
        for (Helper* helper : std::as_const(m_helpers)) {
            helper->stop();
            helper->deleteLater();
        }
        m_helpers.clear();
    }

    void report() { emit progressed(m_piecesDone, std::max(0, m_printing), m_helperCount); }

    // qpdf copies the pages of every piece in order into one file, which
    // then replaces the earlier export of the same name in one step.
    void join(const QStringList& piecesAndPages) {
        const QString joined = m_folder + QStringLiteral("/joined.pdf");
        QStringList arguments{QStringLiteral("--empty"), QStringLiteral("--pages")};
        arguments += piecesAndPages;
        arguments << QStringLiteral("--") << joined;
        connect(&m_join, &QProcess::finished, this,
                [this, joined](int exitCode, QProcess::ExitStatus status) {
                    // qpdf exits with 3 after warnings, with the file written.
                    if (status != QProcess::NormalExit || (exitCode != 0 && exitCode != 3) ||
                        !QFile::exists(joined)) {
                        const QString reason =
                            QString::fromUtf8(m_join.readAllStandardError()).trimmed();
                        fail(QStringLiteral("无法合并 PDF: ") +
                             reason.section(QLatin1Char('\n'), -1));
                        return;
                    }
                    moveIntoPlace(joined);
                });
        connect(&m_join, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                fail(QStringLiteral("无法启动 qpdf: ") + m_join.errorString());
        });
        m_join.start(QStringLiteral("qpdf"), arguments);
    }

    // The finished file replaces an earlier export of the same name in one
    // step, so the export folder never holds a half-written PDF.
    void moveIntoPlace(const QString& finished) {
        if (std::rename(QFile::encodeName(finished).constData(),
                        QFile::encodeName(m_outputPath).constData()) != 0) {
            fail(QStringLiteral("无法写入 PDF: ") + QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        end(m_outputPath);
    }

    void fail(const QString& reason) {
        if (m_ended)
            return;
        printFailure(reason);
        discardHelpers();
        end(std::nullopt);
    }

    void end(const std::optional<QString>& path) {
        if (m_ended)
            return;
        m_ended = true;
        const Completion done = m_done;
        deleteLater();
        if (done)
            done(path);
    }

    Documents m_documents;
    QString m_outputPath;
    Completion m_done;
    QString m_folder;
    int m_helperCount;
    QStringList m_pieces;
    Helper* m_measurer = nullptr;
    QList<Helper*> m_helpers;
    QList<std::pair<int, int>> m_runs; // every helper's run; (0, 0) for none
    QList<int> m_runFirst;             // first page of every helper's run
    QList<int> m_written;
    QProcess m_join;
    int m_piecesDone = 0;
    int m_printing = 0;
    bool m_ended = false;
};

QPointer<Render> failedRender(const QString& reason, Completion done) {
    printFailure(reason);
    QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done)] {
        if (done)
            done(std::nullopt);
    });
    return nullptr;
}

} // namespace

QString rendererPath() {
    const QString beside =
        QCoreApplication::applicationDirPath() + QStringLiteral("/quillmere-pdf-render");
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QStringLiteral(QUILLMERE_PDF_RENDERER_BUILD_PATH);
}

int helpersFor(qsizetype entries) {
    return helpersFor(entries, availableMemory());
}

int helpersFor(qsizetype entries, qint64 availableBytes) {
    const int helpers = int(std::clamp<qsizetype>(entries / kEntriesPerHelper, 1, helpersAtOnce()));
    if (availableBytes <= 0)
        return helpers;
    // Half of what is free, for helpers that each may lay out the whole
    // document: a small machine renders with fewer of them, never swaps.
    const qint64 fit = availableBytes / 2 / helperMemoryFor(entries);
    return int(std::clamp<qint64>(fit, 1, helpers));
}

QString journalFileName(const QString& extension) {
    return QStringLiteral("Journal_") + LocaleDates::abbreviatedDate(QDateTime::currentDateTime()) +
           QLatin1Char('.') + extension;
}

std::optional<Documents> writeDocuments(const QString& html, int helpers) {
    const QString folder = ExportDirectory::path() + QStringLiteral("/.render-") +
                           QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QDir().mkpath(folder))
        return std::nullopt;
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Cuts between entries, each helper's part a little smaller than the one
    // before: every helper lays out all the document up to its cut, so the
    // later ones print fewer pages.
    const QList<qsizetype> starts = ExportHTML::entryStarts(html);
    const qsizetype entries = starts.size();
    constexpr double shrink = 0.75;
    const int n = std::max(1, helpers);
    QList<QStringView> documents;
    Documents written;
    for (int k = 1; k < n; ++k) {
        const double share = (1 - std::pow(shrink, k)) / (1 - std::pow(shrink, n));
        const qsizetype cut = qsizetype(std::llround(share * double(entries)));
        if (cut > 0 && cut < entries && (written.cuts.isEmpty() || cut > written.cuts.last())) {
            documents.append(QStringView(html).left(starts.at(cut)));
            written.cuts.append(cut);
        }
    }
    documents.append(html);
    QStringList& paths = written.paths;
    for (qsizetype i = 0; i < documents.size(); ++i) {
        const QString path = folder + QStringLiteral("/document-%1.html").arg(i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(documents.at(i).toUtf8()) < 0 ||
            !file.flush()) {
            QDir(folder).removeRecursively();
            return std::nullopt;
        }
        paths.append(path);
    }
    return written;
}

QPointer<Render> renderHTMLtoPDF(const QString& html, Completion done) {
    return renderHTMLToPDFFile(html, journalFileName(QStringLiteral("pdf")), std::move(done));
}

QPointer<Render> renderHTMLToPDFFile(const QString& html, const QString& fileName,
                                     Completion done) {
    const std::optional<Documents> documents = writeDocuments(html, 1);
    if (!documents)
        return failedRender(QStringLiteral("无法写入导出的文档"), std::move(done));
    return renderDocumentsToPDFFile(*documents, fileName, std::move(done));
}

QPointer<Render> renderDocumentsToPDFFile(const Documents& documents, const QString& fileName,
                                          Completion done) {
    const QString path = ExportDirectory::filePath(fileName);
    if (path.isEmpty()) {
        if (!documents.paths.isEmpty())
            QDir(QFileInfo(documents.paths.first()).absolutePath()).removeRecursively();
        return failedRender(QStringLiteral("无效的文件名 “%1”").arg(fileName), std::move(done));
    }
    return new DocumentsRender(documents, path, std::move(done));
}

void setTimingsForTesting(int settleMs, int stallMs) {
    s_settleMs = settleMs;
    s_stallMs = stallMs;
}

void setPhotoDelayForTesting(int ms) {
    s_photoDelayMs = ms;
}

} // namespace PDFExporter
