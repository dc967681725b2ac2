#include "llm/gguf/GgufConversion.h"

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QStorageInfo>

#include "llm/ModelConfig.h"
#include "llm/gguf/GgufFile.h"
#include "llm/gguf/GgufLayout.h"
#include "llm/gguf/GgufModelPlan.h"
#include "llm/gguf/GgufTensorEncoder.h"
#include "llm/gguf/SourceWeights.h"

namespace {

const QString kIndexName = QStringLiteral("model.safetensors.index.json");
// Room left on the disk beyond the file itself.
constexpr int64_t kSpareBytes = 32 * 1024 * 1024;

QString sizeText(int64_t bytes) {
    return QLocale(QLocale::Chinese, QLocale::China).formattedDataSize(bytes, 1);
}

// What a failed write or sync means for the user; the system's own words go
// to the log.
QString writeErrorText(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("磁盘空间不足");
    case EROFS:
        return QStringLiteral("磁盘为只读");
    case EACCES:
    case EPERM:
        return QStringLiteral("没有写入模型文件夹的权限");
    case EIO:
        return QStringLiteral("磁盘读写出错");
    default:
        return QStringLiteral("无法写入文件 (错误码 %1)").arg(error);
    }
}

// The temporary file the GGUF is written to: written whole or removed.
class OutputFile {
public:
    explicit OutputFile(QString path) : m_path(std::move(path)) {}
    ~OutputFile() {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_kept)
            QFile::remove(m_path);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool open() {
        QFile::remove(m_path); // a leftover of an attempt that was cut short
        m_fd = ::open(QFile::encodeName(m_path).constData(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        return m_fd >= 0 || fail();
    }

    bool write(const char* data, int64_t size) {
        while (size > 0) {
            const ssize_t done = ::write(m_fd, data, size_t(std::min<int64_t>(size, 1 << 30)));
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                return fail();
            data += done;
            size -= done;
        }
        return true;
    }

    // Flushed to the disk and closed: a crash after the rename that follows
    // never leaves a file that looks whole but is not.
    bool finish() {
        const bool synced = ::fsync(m_fd) == 0 || fail();
        const bool closed = ::close(m_fd) == 0 || fail();
        m_fd = -1;
        return synced && closed;
    }

    // Into place, atomically; from then on the file is not removed.
    bool moveTo(const QString& target) {
        if (::rename(QFile::encodeName(m_path).constData(),
                     QFile::encodeName(target).constData()) != 0)
            return fail();
        m_kept = true;
        const int directory =
            ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory >= 0) {
            ::fsync(directory);
            ::close(directory);
        }
        return true;
    }

    int error() const { return m_error; }

private:
    bool fail() {
        m_error = errno;
        qWarning("model conversion: %s: %s", qPrintable(m_path), strerror(m_error));
        return false;
    }

    QString m_path;
    int m_fd = -1;
    int m_error = 0;
    bool m_kept = false;
};

// One conversion per folder at a time: a second caller waits for the first
// and then finds the folder converted.
std::mutex& folderLock(const QString& directory) {
    static std::mutex guard;
    static QHash<QString, std::shared_ptr<std::mutex>> locks;
    const std::lock_guard lock(guard);
    std::shared_ptr<std::mutex>& entry = locks[QFileInfo(directory).absoluteFilePath()];
    if (!entry)
        entry = std::make_shared<std::mutex>();
    return *entry;
}

QStringList safeTensorsFiles(const QString& directory) {
    return QDir(directory).entryList({QStringLiteral("*.safetensors")}, QDir::Files);
}

using Sink = GgufTensorEncoder::Sink;

// One tensor's data as the encoder makes it, exactly as many bytes as the
// header declares, then the padding up to where the next one starts.
bool writeTensor(const GgufLayout::Tensor& room, const GgufTensorSource& tensor, const Sink& sink,
                 GgufTensorEncoder::Counts& counts) {
    int64_t encoded = 0;
    const auto counted = [&](const char* data, int64_t bytes) {
        encoded += bytes;
        return encoded <= room.size && sink(data, bytes);
    };
    if (!GgufTensorEncoder::encode(tensor, counted, counts) || encoded != room.size)
        return false;
    static constexpr char zeros[64] = {};
    for (int64_t padding = room.end - room.offset - room.size; padding > 0;
         padding -= int64_t(sizeof zeros)) {
        if (!sink(zeros, std::min<int64_t>(padding, sizeof zeros)))
            return false;
    }
    return true;
}

// Whether ggml's extents (innermost first, then ones) are the shape
// (outermost first).
bool sameShape(const int64_t* extents, const std::vector<int64_t>& shape) {
    for (size_t d = 0; d < GGML_MAX_DIMS; ++d) {
        if (extents[d] != (d < shape.size() ? shape[shape.size() - 1 - d] : 1))
            return false;
    }
    return true;
}

// Whether the file's header as ggml reads it back says what was meant to be
// written: the plan's tensors, each where the layout put it, and the size
// exact.
QString compareHeader(const QString& path, const GgufLayout& layout, const GgufModelPlan& plan) {
    QString error;
    const gguf_context_ptr header = GgufFile::readHeader(path, &error);
    if (!header)
        return error;
    const gguf_context* read = header.get();
    if (QFileInfo(path).size() != layout.fileSize ||
        int64_t(gguf_get_data_offset(read)) != layout.headerSize)
        return QStringLiteral("文件大小不符");
    if (gguf_get_n_kv(read) != layout.metadataCount ||
        GgufFile::stringValue(read, "general.architecture") != plan.architecture())
        return QStringLiteral("元数据不符");
    const std::vector<GgufTensorSource>& planned = plan.tensors();
    if (gguf_get_n_tensors(read) != int64_t(planned.size()))
        return QStringLiteral("张量数量不符");
    for (size_t i = 0; i < planned.size(); ++i) {
        const auto index = int64_t(i);
        if (gguf_get_tensor_name(read, index) != planned[i].name ||
            gguf_get_tensor_type(read, index) != planned[i].type ||
            !sameShape(gguf_get_tensor_ne(read, index), planned[i].shape) ||
            int64_t(gguf_get_tensor_offset(read, index)) != layout.tensors[i].offset)
            return QStringLiteral("张量 %1 不符").arg(QString::fromUtf8(planned[i].name));
    }
    return {};
}

// The written file checked as ggml reads it, then by llama.cpp's own loader.
QString verify(const QString& path, const GgufLayout& layout, const GgufModelPlan& plan) {
    if (QString problem = compareHeader(path, layout, plan); !problem.isEmpty())
        return problem;
    if (!GgufFile::loadsInLlama(path))
        return QStringLiteral("llama.cpp 无法加载");
    return {};
}

// The conversion proper, on a folder that holds .safetensors.
GgufConversion::Result convert(const QString& directory,
                               const GgufConversion::ProgressHandler& progress,
                               const std::shared_ptr<CancellationToken>& cancellation) {
    GgufConversion::Result result;
    const auto fail = [&](const QString& text) {
        result.errorText = QStringLiteral("模型转换失败: ") + text;
        return result;
    };
    const auto cancelled = [&] { return cancellation && cancellation->isCancelled(); };
    const auto cancel = [&] {
        result.errorText = QStringLiteral("模型转换已取消");
        return result;
    };

    QString error;
    const auto config =
        ModelConfig::load(QDir(directory).filePath(QStringLiteral("config.json")), &error);
    if (!config)
        return fail(error);
    auto weights = SourceWeights::open(directory, &error);
    if (!weights)
        return fail(error);
    const auto plan = GgufModelPlan::make(*config, *weights, QDir(directory).dirName(), &error);
    if (!plan)
        return fail(error);
    gguf_context_ptr header = plan->header();
    const GgufLayout layout = GgufLayout::of(header.get());

    const int64_t needed = layout.fileSize;
    const QStorageInfo storage(directory);
    const int64_t available = storage.isValid() ? storage.bytesAvailable() : -1;
    if (available >= 0 && available < needed + kSpareBytes)
        return fail(QStringLiteral("磁盘空间不足，需要 %1，可用 %2")
                        .arg(sizeText(needed + kSpareBytes), sizeText(available)));
    if (cancelled())
        return cancel();

    const QString target = GgufConversion::ggufPath(directory);
    OutputFile out(target + QStringLiteral(".part"));
    if (!out.open())
        return fail(writeErrorText(out.error()));
    int64_t written = 0;
    double reported = 0;
    bool stopped = false;
    const Sink sink = [&](const char* data, int64_t size) {
        if (cancelled()) {
            stopped = true;
            return false;
        }
        if (!out.write(data, size))
            return false;
        written += size;
        // Writing is the work; the last bit waits for the check and the rename.
        const double fraction = 0.99 * double(written) / double(needed);
        if (progress && fraction >= reported + 0.002) {
            reported = fraction;
            progress(fraction);
        }
        return true;
    };

    GgufTensorEncoder::Counts counts;
    bool ok = GgufFile::writeHeader(header.get(), sink);
    header.reset(); // the layout has all the data needs
    const std::vector<GgufTensorSource>& tensors = plan->tensors();
    for (size_t i = 0; ok && i < tensors.size(); ++i)
        ok = writeTensor(layout.tensors[i], tensors[i], sink, counts);
    if (stopped)
        return cancel();
    if (!ok)
        return fail(out.error() ? writeErrorText(out.error())
                                : QStringLiteral("写入的数据与预期不符"));
    if (written != needed)
        return fail(QStringLiteral("写入的数据与预期不符"));
    if (!out.finish())
        return fail(writeErrorText(out.error()));
    if (const QString problem = verify(target + QStringLiteral(".part"), layout, *plan);
        !problem.isEmpty())
        return fail(QStringLiteral("校验转换结果失败: ") + problem);
    if (cancelled())
        return cancel();
    if (!out.moveTo(target))
        return fail(writeErrorText(out.error()));

    // The GGUF is in place and checked: the weights it came from go.
    const QStringList sources = weights->filePaths();
    weights.reset();
    for (const QString& path : sources)
        QFile::remove(path);
    QFile::remove(QDir(directory).filePath(kIndexName));

    result.ok = true;
    result.ggufPath = target;
    result.bytesWritten = written;
    result.tensorCount = int(tensors.size());
    result.q4_1Blocks = counts.q4_1Blocks;
    result.inexactScales = counts.inexactScales;
    if (progress)
        progress(1.0);
    return result;
}

} // namespace

QString GgufConversion::fileName() {
    return QStringLiteral("model.gguf");
}

QString GgufConversion::ggufPath(const QString& modelDirectory) {
    return QDir(modelDirectory).filePath(fileName());
}

bool GgufConversion::needsConversion(const QString& modelDirectory) {
    return !safeTensorsFiles(modelDirectory).isEmpty();
}

GgufConversion::Result GgufConversion::run(const QString& modelDirectory,
                                           const ProgressHandler& progress,
                                           const std::shared_ptr<CancellationToken>& cancellation) {
    const std::lock_guard lock(folderLock(modelDirectory));
    if (safeTensorsFiles(modelDirectory).isEmpty()) {
        // Converted before (by a caller this one waited for, or earlier).
        Result result;
        QString error;
        if (!GgufFile::readHeader(ggufPath(modelDirectory), &error)) {
            result.errorText = QFileInfo::exists(ggufPath(modelDirectory))
                                   ? QStringLiteral("模型文件已损坏，请删除后重新下载: ") + error
                                   : QStringLiteral("模型文件夹中没有模型权重");
            return result;
        }
        result.ok = true;
        result.ggufPath = ggufPath(modelDirectory);
        if (progress)
            progress(1.0);
        return result;
    }
    return convert(modelDirectory, progress, cancellation);
}
