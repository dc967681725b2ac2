// Decoding and prompt speed of the on-device runtime on a model with the
// dimensions of the catalogue's Qwen 2.5 1.5B 4-bit (random weights, written
// once into the temporary folder and reused), and decoding on one of Gemma 4
// E2B's shape, set against this machine's
// memory read bandwidth and the peak of the arithmetic the kernels use
// (float FMA and byte multiply-adds), measured in the same run.
//
//   llm_bench [--decode-tokens N] [--prompt-tokens N] [--rounds N]
//             [--first-token-prompt N] [--runtime-only] [--portable]
//
// --first-token-prompt also times a chat prompt of N tokens up to its first
// token; --runtime-only leaves out the bandwidth and peak measurements (and
// their buffers), as llm_peer_bench runs it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "RandomGemma4Model.h"
#include "llm/DecoderModel.h"
#include "llm/ThreadPool.h"
#include "llm/kernels/QuantKernels.h"

namespace {

// As in that repository's config.json.
const char* const kConfig = R"({
  "architectures": ["Qwen2ForCausalLM"],
  "model_type": "qwen2",
  "hidden_size": 1536,
  "intermediate_size": 8960,
  "num_hidden_layers": 28,
  "num_attention_heads": 12,
  "num_key_value_heads": 2,
  "max_position_embeddings": 32768,
  "rms_norm_eps": 1e-06,
  "rope_theta": 1000000.0,
  "vocab_size": 151936,
  "tie_word_embeddings": true,
  "hidden_act": "silu",
  "bos_token_id": 151643,
  "eos_token_id": 151645,
  "torch_dtype": "bfloat16",
  "quantization": {"group_size": 64, "bits": 4}
})";

struct SplitMix {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
};

uint16_t toBFloat16(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return uint16_t((bits + 0x7FFF + ((bits >> 16) & 1)) >> 16);
}

struct TensorPlan {
    QString name;
    QString dtype;
    std::vector<int64_t> shape;
    enum Fill { codes, scales, quantBiases, ones, smallValues } fill;
    int64_t bytes() const {
        int64_t count = 1;
        for (int64_t d : shape)
            count *= d;
        return count * (dtype == QLatin1String("U32") ? 4 : 2);
    }
};

std::vector<TensorPlan> tensorPlans(const QJsonObject& config) {
    const int hidden = config["hidden_size"].toInt();
    const int intermediate = config["intermediate_size"].toInt();
    const int layers = config["num_hidden_layers"].toInt();
    const int heads = config["num_attention_heads"].toInt();
    const int kvHeads = config["num_key_value_heads"].toInt();
    const int vocab = config["vocab_size"].toInt();
    const int groupSize = config["quantization"].toObject()["group_size"].toInt();
    const int bits = config["quantization"].toObject()["bits"].toInt();
    const int headDim = hidden / heads;
    std::vector<TensorPlan> plans;
    const auto quantized = [&](const QString& path, int64_t out, int64_t in) {
        plans.push_back({path + ".weight", "U32", {out, in * bits / 32}, TensorPlan::codes});
        plans.push_back({path + ".scales", "BF16", {out, in / groupSize}, TensorPlan::scales});
        plans.push_back({path + ".biases", "BF16", {out, in / groupSize}, TensorPlan::quantBiases});
    };
    quantized("model.embed_tokens", vocab, hidden);
    for (int l = 0; l < layers; ++l) {
        const QString p = QStringLiteral("model.layers.%1.").arg(l);
        plans.push_back({p + "input_layernorm.weight", "BF16", {hidden}, TensorPlan::ones});
        plans.push_back(
            {p + "post_attention_layernorm.weight", "BF16", {hidden}, TensorPlan::ones});
        quantized(p + "self_attn.q_proj", heads * headDim, hidden);
        quantized(p + "self_attn.k_proj", kvHeads * headDim, hidden);
        quantized(p + "self_attn.v_proj", kvHeads * headDim, hidden);
        plans.push_back(
            {p + "self_attn.q_proj.bias", "BF16", {heads * headDim}, TensorPlan::smallValues});
        plans.push_back(
            {p + "self_attn.k_proj.bias", "BF16", {kvHeads * headDim}, TensorPlan::smallValues});
        plans.push_back(
            {p + "self_attn.v_proj.bias", "BF16", {kvHeads * headDim}, TensorPlan::smallValues});
        quantized(p + "self_attn.o_proj", hidden, heads * headDim);
        quantized(p + "mlp.gate_proj", intermediate, hidden);
        quantized(p + "mlp.up_proj", intermediate, hidden);
        quantized(p + "mlp.down_proj", hidden, intermediate);
    }
    plans.push_back({"model.norm.weight", "BF16", {hidden}, TensorPlan::ones});
    return plans;
}

// Streams the random model to <dir>/model.safetensors (through a .part file).
bool writeModel(const QString& dir, const QJsonObject& config) {
    const std::vector<TensorPlan> plans = tensorPlans(config);
    QJsonObject header;
    int64_t offset = 0;
    for (const TensorPlan& plan : plans) {
        QJsonArray shape;
        for (int64_t d : plan.shape)
            shape.append(double(d));
        header[plan.name] = QJsonObject{
            {"dtype", plan.dtype},
            {"shape", shape},
            {"data_offsets", QJsonArray{double(offset), double(offset + plan.bytes())}}};
        offset += plan.bytes();
    }
    header["__metadata__"] = QJsonObject{{"format", "mlx"}};
    QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
    while (json.size() % 8 != 0)
        json.append(' ');

    const QString path = QDir(dir).filePath("model.safetensors");
    QFile file(path + ".part");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    uint64_t length = uint64_t(json.size());
    file.write(reinterpret_cast<const char*>(&length), 8);
    file.write(json);

    SplitMix random{12345};
    std::vector<char> buffer;
    for (const TensorPlan& plan : plans) {
        buffer.resize(size_t(plan.bytes()));
        if (plan.fill == TensorPlan::codes) {
            for (size_t i = 0; i + 8 <= buffer.size(); i += 8) {
                const uint64_t word = random.next();
                std::memcpy(buffer.data() + i, &word, 8);
            }
        } else {
            auto* values = reinterpret_cast<uint16_t*>(buffer.data());
            const size_t count = buffer.size() / 2;
            for (size_t i = 0; i < count; ++i) {
                float value = 1.0f;
                const double u = random.uniform();
                switch (plan.fill) {
                case TensorPlan::scales:
                    value = float(0.004 + 0.01 * u);
                    break;
                case TensorPlan::quantBiases:
                    value = float(-7.5 * (0.004 + 0.01 * u));
                    break;
                case TensorPlan::smallValues:
                    value = float(0.2 * u - 0.1);
                    break;
                default:
                    break;
                }
                values[i] = toBFloat16(value);
            }
        }
        if (file.write(buffer.data(), qint64(buffer.size())) != qint64(buffer.size()))
            return false;
    }
    file.close();
    QFile::remove(path);
    return QFile::rename(path + ".part", path);
}

QString prepareModel(const QJsonObject& config) {
    const QString dir =
        QDir(QDir::tempPath()).filePath("quillmere-llm-bench/qwen2.5-1.5b-4bit-random");
    QDir().mkpath(dir);
    QFile configFile(QDir(dir).filePath("config.json"));
    const QByteArray configBytes = QJsonDocument(config).toJson();
    bool reuse = QFile::exists(QDir(dir).filePath("model.safetensors"));
    if (reuse && configFile.open(QIODevice::ReadOnly)) {
        reuse = configFile.readAll() == configBytes;
        configFile.close();
    }
    if (!reuse) {
        std::fprintf(stderr, "writing the random model to %s ...\n", qPrintable(dir));
        QFile::remove(QDir(dir).filePath("model.safetensors"));
        if (!writeModel(dir, config))
            return {};
        configFile.open(QIODevice::WriteOnly | QIODevice::Truncate);
        configFile.write(configBytes);
        configFile.close();
    }
    return dir;
}

double seconds(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e9;
}

// Read bandwidth: every thread sums its own slice of a 1 GiB buffer (which
// it wrote first, so the pages are its own and in memory) with vector adds
// in 8 independent chains; nothing is written. Returns the bandwidth of each
// of `runs` runs in bytes per second.
std::vector<double> readBandwidth(ThreadPool& pool, int runs) {
    using Vector = float __attribute__((vector_size(32)));
    const size_t bytes = size_t(1) << 30;
    const int threads = pool.threadCount();
    const size_t vectorsPerThread = bytes / sizeof(Vector) / size_t(threads) / 8 * 8;
    std::unique_ptr<Vector[]> buffer(new Vector[vectorsPerThread * size_t(threads)]);
    pool.parallelFor(threads, [&](int t) {
        Vector* slice = buffer.get() + vectorsPerThread * size_t(t);
        for (size_t i = 0; i < vectorsPerThread; ++i)
            slice[i] = Vector{} + float(i % 7);
    });
    std::vector<double> sums(size_t(threads) * 16);
    std::vector<double> rates;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        pool.parallelFor(threads, [&](int t) {
            const Vector* slice = buffer.get() + vectorsPerThread * size_t(t);
            Vector acc[8] = {};
            for (size_t i = 0; i < vectorsPerThread; i += 8) {
                for (int j = 0; j < 8; ++j)
                    acc[j] += slice[i + size_t(j)];
            }
            float total = 0;
            for (const Vector& a : acc) {
                for (int k = 0; k < 8; ++k)
                    total += a[k];
            }
            sums[size_t(t) * 16] = total; // one cache line apart: no false sharing
        });
        rates.push_back(double(vectorsPerThread * size_t(threads) * sizeof(Vector)) /
                        seconds(timer));
    }
    return rates;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs `loop` on every thread at once; the best of five rounds, in
// operations per second.
double peakRate(ThreadPool& pool, double (*loop)(int64_t), int64_t iterations) {
    const int threads = pool.threadCount();
    double best = 0;
    for (int run = 0; run < 5; ++run) {
        std::vector<double> ops(static_cast<size_t>(threads) * 8);
        QElapsedTimer timer;
        timer.start();
        pool.parallelFor(threads, [&](int t) { ops[size_t(t) * 8] = loop(iterations); });
        double total = 0;
        for (double o : ops)
            total += o;
        best = std::max(best, total / seconds(timer));
    }
    return best;
}

void print(const char* name, double value, const char* unit) {
    std::printf("%s: %.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int decodeTokens = 32;
    int promptTokens = 1000;
    int firstTokenPrompt = 0;
    int rounds = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--decode-tokens")
            decodeTokens = args[i + 1].toInt();
        else if (args[i] == "--prompt-tokens")
            promptTokens = args[i + 1].toInt();
        else if (args[i] == "--first-token-prompt")
            firstTokenPrompt = args[i + 1].toInt();
        else if (args[i] == "--rounds")
            rounds = std::max(1, args[i + 1].toInt());
    }
    if (args.contains("--portable"))
        setPortableKernelsForced(true);
    const bool runtimeOnly = args.contains("--runtime-only");

    const QJsonObject config = QJsonDocument::fromJson(kConfig).object();
    const QString dir = prepareModel(config);
    if (dir.isEmpty()) {
        std::fprintf(stderr, "could not write the model\n");
        return 1;
    }
    ThreadPool& pool = ThreadPool::shared();
    QString error;
    auto model = DecoderModel::load(dir, &error, &pool);
    if (!model) {
        std::fprintf(stderr, "load failed: %s\n", qPrintable(error));
        return 1;
    }
    const ModelConfig& c = model->config();
    const KernelTable& kernels = activeKernels();
    // What was measured goes to standard error; standard output carries
    // only the "name: value unit" figures.
    std::fprintf(stderr,
                 "model: %s, hidden %d, intermediate %d, layers %d, heads %d/%d, vocab %d, "
                 "4-bit groups of 64, tied embeddings, random weights; kernels: %s\n",
                 qPrintable(c.modelType), c.hiddenSize, c.intermediateSize, c.numHiddenLayers,
                 c.numAttentionHeads, c.numKeyValueHeads, c.vocabSize, kernels.name);
    std::printf("threads: %d threads\n", pool.threadCount());
    const double bytesPerToken = double(model->weightBytesPerToken());
    print("weight bytes per token", bytesPerToken / 1e6, "MB");

    SplitMix random{7};
    const auto randomTokens = [&](int count) {
        std::vector<int> tokens(static_cast<size_t>(count));
        for (int& t : tokens)
            t = int(random.next() % uint64_t(c.vocabSize));
        return tokens;
    };

    // The machine may be shared: bandwidth is measured before and after the
    // runs it bounds, and its spread reported.
    std::vector<double> bandwidths;
    if (!runtimeOnly)
        bandwidths = readBandwidth(pool, 5);

    // Decode: a short prompt, then one token at a time (the weights are
    // paged in by the warm-up tokens).
    KVCache cache = model->createCache();
    std::vector<float> logits;
    const std::vector<int> shortPrompt = randomTokens(8);
    model->forward(shortPrompt, cache, logits, DecoderModel::Logits::lastToken, &error);
    int token = shortPrompt.back();
    for (int i = 0; i < 3; ++i) {
        const int next[] = {token};
        model->forward(next, cache, logits, DecoderModel::Logits::lastToken, &error);
        token = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
    }
    // Best of the rounds: a round another program interrupts says nothing
    // about the runtime.
    QElapsedTimer timer;
    double decodeRate = 0;
    for (int round = 0; round < rounds; ++round) {
        timer.restart();
        for (int i = 0; i < decodeTokens; ++i) {
            const int next[] = {token};
            model->forward(next, cache, logits, DecoderModel::Logits::lastToken, &error);
            token = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
        }
        decodeRate = std::max(decodeRate, decodeTokens / seconds(timer));
    }

    if (!runtimeOnly) {
        const std::vector<double> after = readBandwidth(pool, 5);
        bandwidths.insert(bandwidths.end(), after.begin(), after.end());
    }

    // A prompt of `count` tokens into a fresh cache, up to the logits of its
    // last token (what the first generated token is sampled from); the
    // best of the rounds, in seconds.
    const auto timePrompt = [&](int count) {
        const std::vector<int> prompt = randomTokens(count);
        double best = 1e30;
        for (int run = 0; run < rounds; ++run) {
            KVCache promptCache = model->createCache();
            timer.restart();
            if (!model->forward(prompt, promptCache, logits, DecoderModel::Logits::lastToken,
                                &error)) {
                std::fprintf(stderr, "prefill failed: %s\n", qPrintable(error));
                std::exit(1);
            }
            best = std::min(best, seconds(timer));
        }
        return best;
    };
    const double prefillSeconds = timePrompt(promptTokens);
    const double firstTokenSeconds = firstTokenPrompt > 0 ? timePrompt(firstTokenPrompt) : 0;

    const double m = promptTokens;
    print("decode", decodeRate, "tokens/s");
    print("prefill prompt", m, "tokens");
    print("prefill", m / prefillSeconds, "tokens/s");
    if (firstTokenPrompt > 0) {
        print("first token prompt", firstTokenPrompt, "tokens");
        print("time to first token", firstTokenSeconds, "s");
    }
    if (runtimeOnly)
        return 0;

    const double linearParameters =
        double(c.numHiddenLayers) *
        (double(c.hiddenSize) * (2.0 * c.queryDim() + 2.0 * c.keyValueDim()) +
         3.0 * double(c.hiddenSize) * c.intermediateSize);
    // Scores and weighted values over the causal triangle.
    const double attentionFlops =
        double(c.numHiddenLayers) * c.numAttentionHeads * 4.0 * c.headDim * (m * (m + 1) / 2);
    const double outputFlops = 2.0 * double(c.vocabSize) * c.hiddenSize;
    // Multiplies and adds of the weight products (byte products on the
    // integer path) and of attention (float).
    const double prefillOps = 2.0 * m * linearParameters + attentionFlops + outputFlops;
    const double prefillRate = prefillOps / prefillSeconds;
    const double fmaPeak = peakRate(pool, kernels.fmaPeakLoop, 20'000'000);
    const double int8Peak = peakRate(pool, kernels.int8PeakLoop, 20'000'000);

    const double bandwidth = median(bandwidths);
    const double bound = bandwidth / bytesPerToken;
    print("read bandwidth", bandwidth / 1e9, "GB/s (median)");
    print("read bandwidth min", *std::min_element(bandwidths.begin(), bandwidths.end()) / 1e9,
          "GB/s");
    print("read bandwidth max", *std::max_element(bandwidths.begin(), bandwidths.end()) / 1e9,
          "GB/s");
    print("decode bandwidth bound", bound, "tokens/s");

    // The catalogue's first model: Gemma 4 E2B's shape, decoding only.
    const auto gemma = RandomGemma4Model::measureDecode(pool, decodeTokens);
    print("gemma4 e2b weight bytes per token", gemma.weightBytesPerToken / 1e6, "MB");
    print("gemma4 e2b decode", gemma.tokensPerSecond, "tokens/s");
    print("gemma4 e2b decode share of bandwidth bound",
          100.0 * gemma.tokensPerSecond * gemma.weightBytesPerToken / bandwidth, "%");
    print("prefill ops/s", prefillRate / 1e9, "Gop/s");
    print("peak float FMA", fmaPeak / 1e9, "GFLOP/s");
    print("peak byte multiply-add", int8Peak / 1e9, "Gop/s");
    print("prefill share of byte multiply-add peak", 100.0 * prefillRate / int8Peak, "%");
    print("decode share of bandwidth bound", 100.0 * decodeRate / bound, "% (target >= 50)");
    return 0;
}
