#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// A small model of the llama, qwen2 or a Gemma family, with seeded weights, written in
// the layout of the 4-bit repositories (config.json + safetensors, weights
// group-quantised by a test-side quantiser). Keeps the dequantised weights in
// double precision for a reference forward pass.
struct TinyModelShape {
    QString modelType = QStringLiteral("qwen2");
    int hiddenSize = 64;
    int intermediateSize = 128;
    int layers = 2;
    int heads = 4;
    int kvHeads = 2;
    int headDim = 0; // 0: hidden / heads, and no head_dim in config.json
    int vocabSize = 101;
    int maxPositions = 512;
    double rmsNormEps = 1e-6;
    double ropeTheta = 10000.0;
    bool llama3RopeScaling = false; // factor 8, low 1, high 4, original 64
    bool tiedEmbeddings = true;
    bool writeTieFlag = true;   // false: leave tie_word_embeddings out
    bool attentionBias = false; // llama only: q/k/v/o biases (qwen2 always has q/k/v)
    bool quantized = true;      // linear layers of the decoder
    bool quantizedEmbeddings = true;
    int groupSize = 32;
    int bits = 4;
    QString scaleDType = QStringLiteral("F16"); // of scales and biases: F16 or BF16
    QString floatDType = QStringLiteral("F32"); // norms, linear biases, float weights
    std::vector<int> eosTokenIds = {2};
    uint32_t seed = 1;
    int shards = 1; // >1: model-0000N-of-0000M.safetensors + index

    // Gemma ("gemma2", "gemma3", "gemma4"): the generation's norms and extras.
    int slidingWindow = 4;
    std::vector<bool> slidingLayers; // written as layer_types (gemma3, gemma4) when set
    double ropeLocalTheta = 10000.0;
    double ropeLinearFactor = 0;    // gemma3: linear scaling of the global layers
    double attentionSoftcap = 50.0; // gemma2
    double finalSoftcap = 30.0;     // gemma2, gemma4
    int globalHeadDim = 0;          // gemma4
    int kvSharedLayers = 0;         // gemma4
    int perLayerInput = 0;          // gemma4: per-layer embedding size
    bool doubleWideMlp = false;     // gemma4
    // The multimodal layout: text_config, "language_model.model." tensors and
    // a vision tower that must be skipped.
    bool nested = false;
    // Range of the embedding's values (Gemma) and of an untied output layer's
    // (llama, qwen2); 0: Gemma keeps the scaled embeddings near the layers'
    // scale, an output layer gets the linear layers' range.
    double embeddingRange = 0;

    // The small shape most tests start from: hidden 64, 4 heads of 16 (2 for
    // keys and values), intermediate 128, 2 layers, 320 tokens.
    static TinyModelShape small(const QString& modelType, int groupSize, uint32_t seed);

    // Gemma 4's layer plan at test size, in the multimodal layout: five
    // layers, the third and the fifth global with wider heads, the last two
    // reusing earlier layers' KV, and per-layer inputs.
    void useGemma4Layers();
};

// A Gemma generation's tiny shape ("gemma2", "gemma3", "gemma4"), with the
// extras that set it apart: Gemma 3's sliding and global layers with linear
// scaling, Gemma 4's per-layer inputs, shared keys and values, wider global
// heads and double-wide MLP. Windows of 4, so a few tokens reach past them.
TinyModelShape tinyGemmaShape(const QString& modelType);

struct DenseMatrix {
    int rows = 0;
    int cols = 0;
    std::vector<double> values; // row-major
    // Quantised matrices: each group's scale and bias, row by row (values =
    // scale · code + bias); empty for float ones.
    int groupSize = 0;
    std::vector<double> groupScales, groupBiases;

    double at(int r, int c) const { return values[size_t(r) * size_t(cols) + size_t(c)]; }
};

struct TinyLayerWeights {
    std::vector<double> inputNorm, postAttentionNorm;
    DenseMatrix q, k, v, o, gate, up, down;
    std::vector<double> qBias, kBias, vBias, oBias; // empty when absent
};

class TinyModelWriter {
public:
    explicit TinyModelWriter(TinyModelShape shape);

    const TinyModelShape& shape() const { return m_shape; }
    int headDim() const;
    bool isGemma() const { return m_shape.modelType.startsWith(QLatin1String("gemma")); }
    bool isSliding(int layer) const;

    QJsonObject config() const;
    // Writes config.json and the weights into `directory` (created if needed).
    bool write(const QString& directory) const;

    // The weights as the runtime sees them (after quantisation and rounding).
    const DenseMatrix& embedding() const { return m_embedding; }
    const DenseMatrix& outputLayer() const {
        return m_shape.tiedEmbeddings ? m_embedding : m_lmHead;
    }
    const std::vector<double>& finalNorm() const { return m_finalNorm; }
    const std::vector<TinyLayerWeights>& layers() const { return m_layers; }

private:
    struct StoredTensor {
        QString name;
        QString dtype;
        std::vector<int64_t> shape;
        QByteArray data;
    };

    std::vector<double> randomValues(size_t count, double low, double high);
    // Generates a matrix, stores it quantised or as floats, returns what is stored.
    DenseMatrix linear(const QString& path, int rows, int cols, bool quantize, double range);
    std::vector<double> vector(const QString& name, int size, double low, double high);
    void writeGemma();
    QJsonObject gemmaConfig() const;

    TinyModelShape m_shape;
    std::mt19937_64 m_random;
    std::vector<StoredTensor> m_tensors;
    DenseMatrix m_embedding, m_lmHead;
    std::vector<double> m_finalNorm;
    std::vector<TinyLayerWeights> m_layers;
};
