#include "llm/gguf/GgufConversion.h"

#include <QDir>
#include <QFileInfo>

QString GgufConversion::fileName() {
    return QStringLiteral("model.gguf");
}

QString GgufConversion::ggufPath(const QString& modelDirectory) {
    return QDir(modelDirectory).filePath(fileName());
}

bool GgufConversion::needsConversion(const QString& modelDirectory) {
    const QDir dir(modelDirectory);
    return !QFileInfo::exists(ggufPath(modelDirectory)) &&
           !dir.entryList({QStringLiteral("*.safetensors")}, QDir::Files).isEmpty();
}

GgufConversion::Result GgufConversion::run(const QString& modelDirectory,
                                           const ProgressHandler& progress,
                                           const std::shared_ptr<CancellationToken>& cancellation) {
    Q_UNUSED(modelDirectory);
    Q_UNUSED(progress);
    Q_UNUSED(cancellation);
    Result result;
    result.errorText = QStringLiteral("模型转换尚不可用");
    return result;
}
