/*
 * Takes a tiny model through writing, conversion and loading, each step working on what the one
 * before left on disk. The overload that takes a shape only builds a writer and hands it on.
 */
#include "ConvertedModel.h"

#include <QtGlobal>

#include "TinyModelWriter.h"
#include "llm/engine/LlamaModel.h"
#include "llm/gguf/GgufConversion.h"

namespace ConvertedModel {

std::shared_ptr<const LlamaModel> load(const TinyModelWriter& writer, const QString& directory) {
    if (!writer.write(directory)) {
        qWarning("could not write the model to %s", qPrintable(directory));
        return nullptr;
    }
    const GgufConversion::Result converted = GgufConversion::run(directory);
    if (!converted.ok) {
        qWarning("conversion: %s", qPrintable(converted.errorText));
        return nullptr;
    }
    QString error;
    // The conversion reports where it put the GGUF file, so no file name is assumed here.
    std::shared_ptr<const LlamaModel> model = LlamaModel::load(converted.ggufPath, &error);
    if (!model)
        qWarning("load: %s", qPrintable(error));
    return model;
}

std::shared_ptr<const LlamaModel> load(const TinyModelShape& shape, const QString& directory) {
    return load(TinyModelWriter(shape), directory);
}

} // namespace ConvertedModel
