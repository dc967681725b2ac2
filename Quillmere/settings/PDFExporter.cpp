/*
 * Renders HTML documents to PDF in separate helper processes and joins the results into one file
 * in the export folder. writeDocuments() puts the pages into a private folder, DocumentsRender
 * starts a Helper for each page within a limit, and qpdf joins the pieces when there are several.
 * Everything runs on the event loop through signals and zero timers, so the caller gets its Render
 * back before any work starts. The finished file is renamed into place last, and deleting the
 * DocumentsRender stops what still runs and removes the private folder.
 */
#include "settings/PDFExporter.h"

#include <algorithm>
#include <cerrno>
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
#include <QTimer>
#include <QUuid>

#include "models/PhotoStorage.h"
#include "platform/LocaleDates.h"
#include "platform/files/ExportDirectory.h"

namespace PDFExporter {

namespace {

int s_settleMs = 800;
int s_stallMs = 30000;
int s_photoDelayMs = 0;

void printFailure(const QString& reason) {
    // Flushed at once, since output to a pipe or file is otherwise held back in a buffer.
    std::fputs((QStringLiteral("PDF 导出失败: ") + reason + QLatin1Char('\n')).toUtf8().constData(),
               stdout);
    std::fflush(stdout);
}

// Helpers side by side: each keeps a core and a bit busy (its page, and the
// web engine's PDF work), and waits part of its time (start-up, settling).
int helpersAtOnce(int parts) {
    // Three quarters of the cores, at least 1 and at most one per part: 8 cores give 6 helpers for
    // 10 parts but 3 for 3 parts; a single core gives 0, raised to 1.
    return std::clamp(QThread::idealThreadCount() * 3 / 4, 1, std::max(1, parts));
}

// One helper process rendering one document; `onEnd` is called once. Every
// line the helper writes is a sign of life and restarts the stall limit.
class Helper : public QObject {
public:
    Helper(const QString& input, QString output, std::function<void()> onPrinting,
           std::function<void(bool ok, QString reason)> onEnd, QObject* parent)
        : QObject(parent), m_output(std::move(output)), m_onPrinting(std::move(onPrinting)),
          m_onEnd(std::move(onEnd)) {
        // Standard output carries the signs of life and standard error the failure reason, so the
        // two must not be mixed.
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        connect(m_process, &QProcess::readyReadStandardOutput, this, &Helper::readSigns);
        connect(m_process, &QProcess::finished, this,
                [this](int exitCode, QProcess::ExitStatus status) {
                    // Lines still in the buffer are read first, so a last "printing" is reported
                    // before the end.
                    readSigns();
                    const QString reason =
                        QString::fromUtf8(m_process->readAllStandardError()).trimmed();
                    // A clean exit is not enough: the output file must exist too. On failure the
                    // last line of standard error becomes the reason, so "a\nb" gives "b".
                    const bool ok =
                        status == QProcess::NormalExit && exitCode == 0 && QFile::exists(m_output);
                    end(ok, reason.isEmpty() ? QStringLiteral("无法生成 PDF")
                                             : reason.section(QLatin1Char('\n'), -1));
                });
        // A process that fails to start never emits finished, so this is its only way to end. A
        // crash is left to finished, which reports it as CrashExit.
        connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                end(false, QStringLiteral("无法启动 PDF 渲染程序: ") + m_process->errorString());
        });
        m_stall.setSingleShot(true);
        connect(&m_stall, &QTimer::timeout, this,
                [this] { end(false, QStringLiteral("页面渲染停滞")); });
        // Started before the process, so a helper that never writes a line is stopped as well.
        m_stall.start(s_stallMs);
        QStringList arguments{QStringLiteral("--settle"), QString::number(s_settleMs),
                              QStringLiteral("--photos"), PhotoStorage::photosDirectory()};
        if (s_photoDelayMs > 0)
            arguments << QStringLiteral("--photo-delay") << QString::number(s_photoDelayMs);
        // The input and output paths come last, after the options.
        m_process->start(rendererPath(), arguments << input << m_output);
    }

    ~Helper() override { stop(); }

    // Kills a running helper without waiting for it: the process object goes
    // once the process has ended, and the main thread never waits.
    void stop() {
        m_stall.stop();
        if (!m_process)
            return;
        QProcess* process = m_process;
        m_process = nullptr;
        // Cuts the signals to this Helper, which may be gone by the time the killed process ends.
        process->disconnect(this);
        if (process->state() == QProcess::NotRunning) {
            process->deleteLater();
            return;
        }
        // The process is its own context here and has no parent, so it outlives the Helper and
        // deletes itself.
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        process->kill();
    }

private:
    void readSigns() {
        // Takes whole lines only; a half-received one stays buffered until its rest arrives.
        while (m_process->canReadLine()) {
            const QByteArray line = m_process->readLine().trimmed();
            // After the end the timer must stay off, though finished still drains the last lines.
            if (m_onEnd)
                m_stall.start(s_stallMs);
            if (line == "printing" && m_onPrinting)
                m_onPrinting();
        }
    }

    void end(bool ok, const QString& reason) {
        if (!m_onEnd)
            return;
        m_stall.stop();
        // Moved out and cleared before the call, so a second signal (a timeout, then an exit)
        // finds nothing to call, and the callback stays alive while it runs.
        const auto onEnd = std::move(m_onEnd);
        m_onEnd = nullptr;
        if (!ok)
            stop();
        onEnd(ok, reason);
    }

    QString m_output;
    std::function<void()> m_onPrinting;
    std::function<void(bool, QString)> m_onEnd;
    QProcess* m_process = new QProcess; // owned; see stop()
    QTimer m_stall;
};

// The documents rendered a few at a time, then joined; every path ends in
// `done` once (or in nothing after cancel()).
class DocumentsRender : public Render {
public:
    // Owned by the application object, not by the caller, until deleteLater() runs after the end
    // or a cancel. The private folder is taken from the first document, so all documents of one
    // render should lie together.
    DocumentsRender(QStringList documents, QString outputPath, Completion done)
        : Render(QCoreApplication::instance()), m_documents(std::move(documents)),
          m_outputPath(std::move(outputPath)), m_done(std::move(done)),
          m_folder(m_documents.isEmpty() ? QString()
                                         : QFileInfo(m_documents.first()).absolutePath()) {
        // Pieces are numbered by document index, which keeps the page order even when helpers
        // finish out of order.
        for (int i = 0; i < m_documents.size(); ++i)
            m_pieces.append(m_folder + QStringLiteral("/part-%1.pdf").arg(i));
        // Put off by one turn so that the caller can connect to progressed first, and so that
        // `done` is not called from inside the constructor.
        QTimer::singleShot(0, this, [this] {
            if (m_documents.isEmpty())
                fail(QStringLiteral("没有要渲染的文档"));
            else
                startHelpers();
        });
    }

    ~DocumentsRender() override {
        // The helpers and qpdf are stopped before the folder they work in is removed.
        qDeleteAll(m_helpers);
        m_helpers.clear();
        if (m_join.state() != QProcess::NotRunning) {
            m_join.kill();
            m_join.waitForFinished(2000);
        }
        // Only a folder named as writeDocuments() names it is deleted; documents rendered from any
        // other place stay.
        if (!m_folder.isEmpty() &&
            QFileInfo(m_folder).fileName().startsWith(QLatin1String(".render-")))
            QDir(m_folder).removeRecursively();
    }

    void cancel() override {
        if (m_ended)
            return;
        // Set before the deferred deletion, so that signals arriving until then neither start
        // helpers nor call `done`.
        m_ended = true;
        deleteLater();
    }

private:
    // One helper per event-loop turn: starting a process takes the main
    // thread a moment, and several at once would add up to a visible stall.
    void startHelpers() {
        // The chain of turns stops when the limit is reached or no document is left; pieceEnded()
        // starts it again when a place is free. With 10 documents and 6 helpers, the seventh
        // starts after the first piece is done.
        if (!m_ended && m_next < m_documents.size() &&
            m_helpers.size() < helpersAtOnce(m_documents.size())) {
            const int index = m_next++;
            auto* helper = new Helper(
                m_documents.at(index), m_pieces.at(index),
                [this] {
                    ++m_printing;
                    report();
                },
                [this, index](bool ok, const QString& reason) { pieceEnded(index, ok, reason); },
                this);
            m_helpers.insert(index, helper);
            QTimer::singleShot(0, this, [this] { startHelpers(); });
        }
    }

    void pieceEnded(int index, bool ok, const QString& reason) {
        if (m_ended)
            return;
        // Taken out of the table first: this runs inside the helper's own callback, and fail()
        // deletes at once every helper still listed. deleteLater() lets that callback return.
        Helper* helper = m_helpers.take(index);
        if (helper)
            helper->deleteLater();
        if (!ok) {
            fail(reason);
            return;
        }
        ++m_piecesDone;
        // Also lowered for a piece that never said "printing", which is why report() clamps the
        // count at 0.
        --m_printing;
        report();
        if (m_piecesDone < m_documents.size()) {
            startHelpers();
            return;
        }
        // A single piece is already the whole PDF, so qpdf is needed only for two or more
        // documents.
        if (m_documents.size() == 1)
            moveIntoPlace(m_pieces.first());
        else
            join();
    }

    void report() { emit progressed(m_piecesDone, std::max(0, m_printing), m_documents.size()); }

    // qpdf copies the pages of every piece in order into one file, which
    // then replaces the earlier export of the same name in one step.
    void join() {
        const QString joined = m_folder + QStringLiteral("/joined.pdf");
        // Starts from an empty document and takes the pages of each piece in list order; the "--"
        // closes that list, and the output path follows it.
        QStringList arguments{QStringLiteral("--empty"), QStringLiteral("--pages")};
        arguments += m_pieces;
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
        // Needed besides finished, which is not emitted when qpdf cannot be started.
        connect(&m_join, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                fail(QStringLiteral("无法启动 qpdf: ") + m_join.errorString());
        });
        m_join.start(QStringLiteral("qpdf"), arguments);
    }

    // The finished file replaces an earlier export of the same name in one
    // step, so the export folder never holds a half-written PDF.
    void moveIntoPlace(const QString& finished) {
        // std::rename replaces an existing file on POSIX systems, where QFile::rename would
        // refuse. It works only within one file system, so the private folder is made inside the
        // export directory.
        if (std::rename(QFile::encodeName(finished).constData(),
                        QFile::encodeName(m_outputPath).constData()) != 0) {
            fail(QStringLiteral("无法写入 PDF: ") + QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        end(m_outputPath);
    }

    // One failed piece ends the whole export: the remaining helpers are killed and `done` gets no
    // path.
    void fail(const QString& reason) {
        if (m_ended)
            return;
        printFailure(reason);
        qDeleteAll(m_helpers);
        m_helpers.clear();
        end(std::nullopt);
    }

    void end(const std::optional<QString>& path) {
        if (m_ended)
            return;
        m_ended = true;
        // Copied and called last, with `m_ended` already set, so a cancel() from inside `done`
        // does nothing.
        const Completion done = m_done;
        deleteLater();
        if (done)
            done(path);
    }

    QStringList m_documents;
    QString m_outputPath;
    Completion m_done;
    QString m_folder;
    QStringList m_pieces;
    QHash<int, Helper*> m_helpers;
    QProcess m_join;
    int m_next = 0;
    // Grows only on success, so reaching the number of documents means that every piece is there.
    int m_piecesDone = 0;
    int m_printing = 0;
    bool m_ended = false;
};

// For failures before a render exists. The caller gets null at once and `done` one event-loop turn
// later, the same order as with a real render.
QPointer<Render> failedRender(const QString& reason, Completion done) {
    printFailure(reason);
    QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done)] {
        if (done)
            done(std::nullopt);
    });
    return nullptr;
}

} // namespace

// A renderer beside the application wins; the path set at build time serves when none is there or
// it is not executable.
QString rendererPath() {
    const QString beside =
        QCoreApplication::applicationDirPath() + QStringLiteral("/quillmere-pdf-render");
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QStringLiteral(QUILLMERE_PDF_RENDERER_BUILD_PATH);
}

// Spreads the entries over the helpers, rounding up, within 150 to 500 per document. With 6
// helpers, 2000 entries give 334 each; 300 would give 50 and are raised to 150; 6000 would give
// 1000 and are cut to 500, so 12 documents take turns.
qsizetype entriesPerDocument(qsizetype entries) {
    const qsizetype helpers = helpersAtOnce(std::numeric_limits<int>::max());
    return std::clamp<qsizetype>((entries + helpers - 1) / helpers, 150, 500);
}

QString journalFileName(const QString& extension) {
    return QStringLiteral("Journal_") + LocaleDates::abbreviatedDate(QDateTime::currentDateTime()) +
           QLatin1Char('.') + extension;
}

std::optional<QStringList> writeDocuments(const QStringList& html) {
    // The random part gives each export its own folder, so two running at once do not share part
    // names.
    const QString folder = ExportDirectory::path() + QStringLiteral("/.render-") +
                           QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QDir().mkpath(folder))
        return std::nullopt;
    // The pages hold the journal's text, so only the owner may read them; the execute bit is
    // needed to enter the folder.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QStringList paths;
    for (int i = 0; i < html.size(); ++i) {
        const QString path = folder + QStringLiteral("/part-%1.html").arg(i);
        QFile file(path);
        // write() may only fill a buffer, so a full disk can first show up in flush(). Either
        // failure removes the folder with all parts written so far.
        if (!file.open(QIODevice::WriteOnly) || file.write(html.at(i).toUtf8()) < 0 ||
            !file.flush()) {
            QDir(folder).removeRecursively();
            return std::nullopt;
        }
        paths.append(path);
    }
    return paths;
}

QPointer<Render> renderHTMLtoPDF(const QString& html, Completion done) {
    return renderHTMLToPDFFile(html, journalFileName(QStringLiteral("pdf")), std::move(done));
}

QPointer<Render> renderHTMLToPDFFile(const QString& html, const QString& fileName,
                                     Completion done) {
    // A list of one, so this way never needs qpdf.
    const std::optional<QStringList> documents = writeDocuments({html});
    if (!documents)
        return failedRender(QStringLiteral("无法写入导出的文档"), std::move(done));
    return renderDocumentsToPDFFile(*documents, fileName, std::move(done));
}

QPointer<Render> renderDocumentsToPDFFile(const QStringList& documentPaths, const QString& fileName,
                                          Completion done) {
    const QString path = ExportDirectory::filePath(fileName);
    if (path.isEmpty()) {
        // No DocumentsRender takes over the folder on this path, so it is removed here.
        if (!documentPaths.isEmpty())
            QDir(QFileInfo(documentPaths.first()).absolutePath()).removeRecursively();
        return failedRender(QStringLiteral("无效的文件名 “%1”").arg(fileName), std::move(done));
    }
    return new DocumentsRender(documentPaths, path, std::move(done));
}

void setTimingsForTesting(int settleMs, int stallMs) {
    // The settling time is handed over when a helper starts; the stall limit is read again at each
    // sign of life.
    s_settleMs = settleMs;
    s_stallMs = stallMs;
}

void setPhotoDelayForTesting(int ms) {
    s_photoDelayMs = ms;
}

} // namespace PDFExporter
