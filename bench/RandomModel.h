#pragma once

#include <QString>
#include <QStringList>

// A model of the real shape of one the app offers, with random 4-bit
// weights (groups of 64, bf16 scales and biases), written as the
// repositories ship it (config.json, model.safetensors) with a tokenizer
// that gives each character of the benchmark's texts a token of its own,
// then converted to GGUF as a download converts it. For speed only: the
// weights mean nothing.
class RandomModel {
public:
    enum class Shape { gemma4E2B, gemma2_2B, qwen25_1_5B };

    static QList<Shape> allShapes() {
        return {Shape::gemma4E2B, Shape::gemma2_2B, Shape::qwen25_1_5B};
    }
    // "gemma4", "gemma2", "qwen2" and back.
    static QString key(Shape shape);
    static std::optional<Shape> fromKey(const QString& key);
    static QString displayName(Shape shape);
    // The model's vocabulary, which its logits cover.
    static int vocabularySize(Shape shape);
    // The repository id the benchmark loads it as.
    static QString repositoryId(Shape shape);

    // Writes the model into `directory` unless it holds this very model
    // already (its config and tokenizer unchanged, its GGUF whole). The
    // tokenizer covers `texts`. False, with a message on standard error, on
    // failure.
    static bool prepare(Shape shape, const QString& directory, const QStringList& texts);
};
