#pragma once

#include <memory>

#include <QString>

class LlamaModel;
class TinyModelWriter;
struct TinyModelShape;

// A tiny model written as the repositories ship it into `directory`, then
// converted to GGUF as a download converts it and loaded by the engine;
// nullptr (with a warning saying why) when a step fails.
namespace ConvertedModel {

std::shared_ptr<const LlamaModel> load(const TinyModelWriter& writer, const QString& directory);
std::shared_ptr<const LlamaModel> load(const TinyModelShape& shape, const QString& directory);

} // namespace ConvertedModel
