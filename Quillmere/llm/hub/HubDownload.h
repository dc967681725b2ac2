#pragma once

#include <memory>
#include <vector>

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "llm/CancellationToken.h"
#include "llm/gguf/GgufConversion.h"

class QNetworkAccessManager;
class QNetworkReply;
class QThread;

// One download of a model repository, made by HubClient::download(): the
// listing, then each needed file that is not complete yet into "<file>.part",
// renamed when whole. config.json comes first and is parsed whole: a model
// the runtime cannot run is refused before any weights, and its folder
// removed. A ".part" left by an earlier attempt is resumed with a range
// request. Then the weights are converted to the folder's model.gguf (on a
// thread of its own), and the .safetensors go once it is verified; a folder
// holding a verified model.gguf downloads no weights again. When the hub
// gives no usable listing, a model downloaded whole before is used as it is
// (converted first if an earlier version left it as .safetensors). Reports
// progress from 0 to 1, the bytes of all needed files and then the
// conversion, and ends with exactly one finished().
class HubDownload : public QObject {
    Q_OBJECT
public:
    ~HubDownload() override;

    QString repositoryId() const { return m_repositoryId; }
    QString directory() const { return m_directory; } // where the files go
    double progress() const { return m_progress; }
    bool isFinished() const { return m_finished; }
    QString errorText() const { return m_errorText; } // empty on success

    // Share of the progress that the conversion after the transfer takes.
    static constexpr double kConversionShare = 0.15;
    // Largest file accepted, listed or not: more than any model offered needs
    // (the repositories split their weights into several files, and a
    // tokenizer.json is far smaller than its weights).
    static constexpr qint64 kMaxWeightFileSize = 8LL * 1024 * 1024 * 1024;
    static constexpr qint64 kMaxOtherFileSize = 64LL * 1024 * 1024;

    // Stops the download (or the conversion after it); it finishes with an
    // error. A model that was not complete before leaves nothing behind: its
    // folder goes, partial files and config.json with it. A complete one
    // keeps its files. (A download that ends otherwise, by a failure or by
    // quitting, keeps its ".part" files for the next attempt.)
    void cancel();

signals:
    void progressChanged(double fraction);
    void finished(bool ok);

private:
    friend class HubClient;
    struct File {
        QString path;        // relative to the model folder
        qint64 size = -1;    // from the listing, -1 when not given
        bool done = false;   // complete on disk (or, for weights, converted)
        qint64 received = 0; // bytes in its ".part"
        bool weights = false;
    };

    // `directory`: the repository's folder (ModelFolders), empty when it has none.
    HubDownload(QNetworkAccessManager& network, const QUrl& endpoint, int transferTimeoutMs,
                const QString& repositoryId, const QString& directory, QObject* parent);
    void start();
    void listingFinished();
    bool readListing(const QByteArray& json);
    void failListing(const QString& text);
    bool finishOffline();
    void downloadNext();
    bool checkConfig();
    void discardFolder();
    bool checkDiskSpace();
    void finishFiles();
    void startConversion();
    void conversionFinished(const GgufConversion::Result& result);
    void succeedWithMarker();
    void discardIncomplete();
    void startFile(bool fromScratch);
    bool checkResponse();
    void fileDataArrived();
    void fileFinished();
    void reportProgress(bool force = false);
    void setProgress(double fraction, bool force);
    void fail(const QString& text);
    void succeed();
    QUrl urlFor(const QString& encodedPath) const;
    QString localPath(const QString& relativePath) const;
    bool staysInside(const QString& path) const;

    QNetworkAccessManager& m_network;
    QUrl m_endpoint;
    int m_transferTimeoutMs;
    QString m_repositoryId;
    QString m_directory;
    QPointer<QNetworkReply> m_reply;
    std::vector<File> m_files;
    size_t m_current = 0;   // index into m_files
    QFile m_part;           // "<file>.part" of the current file
    qint64 m_offset = 0;    // bytes of the current file asked to be skipped
    qint64 m_expected = -1; // full size of the current file, -1 when unknown
    bool m_responseChecked = false;
    bool m_restarted = false; // the current file already started over once
    bool m_restart = false;   // start the current file over when the reply ends
    QString m_fileError;      // why the current file failed, found mid-transfer
    double m_progress = 0;
    bool m_cancelled = false;
    bool m_finished = false;
    bool m_configChecked = false;
    bool m_wasComplete = false; // the model was whole before this download
    bool m_convert = false;     // the weights become model.gguf once here
    QThread* m_conversion = nullptr;
    std::shared_ptr<CancellationToken> m_conversionCancellation;
    QStringList m_createdFolders; // made by this download, deepest last
    QString m_errorText;
};
