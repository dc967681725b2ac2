// The on-device model as the app runs it: a random model of the real shape
// of one the app offers (bench/RandomModel), loaded and asked through
// LocalMLXService, with our tokenizer, chat format and sampler. Measures the
// load, prefill of a 1,000-token prompt, decoding, the time to the first
// token of the chat's 3,000-token prompt (persona and ten journal entries)
// and of the follow-up turn after it, and the peak memory (through the chat
// prompt, and through the whole conversation). bench/llm_peer_bench
// runs it beside llama.cpp's llama-bench.
//
//   llm_bench --prepare gemma4|gemma2|qwen2     writes the model, prints "gguf: PATH"
//   llm_bench --model gemma4|gemma2|qwen2 [--threads N] [--decode-tokens N] [--decode-only]
//
// --threads fixes the engine's threads (default: as the app, following the
// processors other programs leave idle); --decode-only measures decoding
// alone (for comparing thread settings quickly). Models, settings and the hub's
// cache live under the temporary folder's quillmere-llm-bench, never in the
// user's own folders.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include "RandomModel.h"
#include "ai/DefaultSystemPrompt.h"
#include "ai/LocalMLXService.h"
#include "chat/AIChatSession.h"
#include "llm/engine/Sampler.h"
#include "llm/engine/TokenGenerator.h"
#include "llm/gguf/GgufConversion.h"
#include "llm/products/Bf16MatrixProduct.h"
#include "llm/products/OpenBlasLibrary.h"
#include "llm/tokenizer/ChatFormat.h"
#include "llm/tokenizer/Tokenizer.h"

namespace {

constexpr int kPrefillTokens = 1000;
constexpr int kChatTokens = 3000;

// What a journal holds, cut into entries of any length.
const QString kJournal = QStringLiteral(
    "今天早上六点半就醒了，窗外下着小雨，空气里有泥土和青草的味道。泡了一杯热茶，坐在阳台上看了半"
    "小时书，是那本一直没读完的散文集。作者写他小时候在外婆家过暑假，捉萤火虫、摘葡萄、听蝉鸣，读着"
    "读着就想起了自己的童年。上午开了两个会，第一个讨论新版本的发布计划，大家意见不太一致，争了很久"
    "也没有结论；第二个是和设计师一起过界面稿，她的想法很有意思，把日历和心情图结合在一起。中午和同"
    "事去楼下新开的面馆，牛肉面的汤很浓，分量也足，就是排队排了二十分钟。下午写代码的时候总是走神，"
    "脑子里一直在想周末要不要回家看看父母。妈妈上周打电话说腰又疼了，爸爸嘴上说没事，其实我知道他们"
    "很想我。傍晚跑步五公里，配速比上周快了一点，跑完浑身是汗，心情却轻松了很多。晚饭自己做了番茄炒"
    "蛋和青菜豆腐汤，简单但是很满足。睡前给朋友发了消息，问她最近工作顺不顺利，她说项目终于上线了，"
    "累得不想说话。我们约好下个月一起去爬山。最近总觉得时间过得太快，一年又快过去一半，想做的事情还"
    "有很多没开始。也许应该少刷一点手机，多留一点时间给自己和身边的人。明天要早起，先睡了。");
const QString kQuestion = QStringLiteral("根据我最近的日志内容，给我一些生活或工作上的建议。");
const QString kReply = QStringLiteral(
    "读你的日志，像是看见一个人在忙碌的日子里，依然认真地为自己留出一小块安静的角落。清晨的茶、未读"
    "完"
    "的散文、雨后的青草味，这些细小的瞬间其实就是生活本身的温度。你牵挂远方的父母，也在意身边的朋友"
    "，"
    "这份柔软很珍贵。也许不必急着把所有想做的事都排进日程，先允许自己慢下来，好好感受当下。周末如果"
    "能回"
    "家，陪妈妈说说话，或许比任何计划都更重要。最近有没有哪一刻，让你觉得真正放松了呢？");
const QString kFollowUp = QStringLiteral("谢谢你。那我该怎么安排周末，才能既陪家人又不耽误工作？");

QString journalOf(int characters) {
    QString text;
    while (text.size() < characters)
        text += kJournal;
    return text.left(characters);
}

// Everything the prompts are made of, so the tokenizer covers every character.
QStringList benchTexts() {
    QStringList texts{kJournal, kQuestion, kReply, kFollowUp, defaultSystemPrompt()};
    for (const ChatMessage& message : AIChatSession::requestMessages(QStringLiteral("x"), {}))
        texts << message.content;
    return texts;
}

QString benchRoot() {
    return QDir(QDir::tempPath()).filePath(QStringLiteral("quillmere-llm-bench"));
}

// Settings, caches and the hub's downloads in folders of the benchmark's own,
// and no hub at all: the model loads from what it wrote.
void isolate() {
    const auto set = [](const char* name, const QString& path) {
        QDir().mkpath(path);
        qputenv(name, QFile::encodeName(path));
    };
    set("XDG_CONFIG_HOME", benchRoot() + QStringLiteral("/config"));
    set("XDG_CACHE_HOME", benchRoot() + QStringLiteral("/cache"));
    set("XDG_DATA_HOME", benchRoot() + QStringLiteral("/data"));
    qputenv("HF_ENDPOINT", "http://127.0.0.1:9");
}

void print(const char* name, double value, const QString& unit) {
    std::printf("%s: %.3f %s\n", name, value, qPrintable(unit));
    std::fflush(stdout);
}

// What the sampler adds to every decoded token: the app's temperature and
// top-p over logits of the whole vocabulary, spread as a model's are.
void printSamplingCost(int vocabulary) {
    std::mt19937 random(1);
    std::normal_distribution<float> spread(0.0f, 3.0f);
    std::vector<float> logits(size_t(std::max(vocabulary, 1)));
    for (float& logit : logits)
        logit = spread(random);
    const GenerationParameters app;
    Sampler sampler(app.temperature, app.topP, 1);
    constexpr int rounds = 200;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        sampler.sample(logits);
    print("sampling", double(timer.nsecsElapsed()) / 1e6 / rounds,
          QStringLiteral("ms per token (%1 logits)").arg(logits.size()));
}

double peakMegabytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() * 1024.0 / 1e6;
    }
    return 0;
}

class Bench {
public:
    Bench(RandomModel::Shape shape, int threads, int decodeTokens, bool decodeOnly)
        : m_shape(shape), m_decodeTokens(decodeTokens), m_decodeOnly(decodeOnly) {
        if (threads > 0)
            qputenv("QUILLMERE_ENGINE_THREADS", QByteArray::number(threads));
    }

    bool run();

private:
    struct Timed {
        LocalMLXService::GenerationResult result;
        double seconds = 0;
    };

    Timed ask(const QList<ChatMessage>& messages, const QString& persona, int maxNewTokens,
              uint64_t seed = 1);
    Timed askForFirstToken(const QList<ChatMessage>& messages, const QString& persona);
    Timed request(const QList<ChatMessage>& messages, const QString& persona,
                  const GenerationParameters& parameters, bool untilFirstPiece);
    int tokensOf(const QList<ChatMessage>& messages, const QString& persona) const;
    // Grows the text `messages(length)` makes until its prompt has `tokens` tokens.
    int lengthFor(int tokens, const std::function<QList<ChatMessage>(int)>& messages,
                  const QString& persona) const;

    bool measureDecode();

    RandomModel::Shape m_shape;
    int m_decodeTokens;
    bool m_decodeOnly;
    LocalMLXService m_service;
    std::shared_ptr<const Tokenizer> m_tokenizer;
    std::optional<ChatFormat> m_format;
};

LocalMLXService::GenerationResult failedResult(const QString& text) {
    LocalMLXService::GenerationResult result;
    result.kind = LocalMLXService::GenerationResult::failed;
    result.errorText = text;
    return result;
}

// One request through the service, timed to its end; `untilFirstPiece`
// cancels it once a piece of the reply arrives.
Bench::Timed Bench::request(const QList<ChatMessage>& messages, const QString& persona,
                            const GenerationParameters& parameters, bool untilFirstPiece) {
    m_service.setGenerationParametersForTesting(parameters);
    Timed timed;
    timed.result = failedResult(QStringLiteral("no answer"));
    const auto cancellation = CancellationToken::make();
    QEventLoop loop;
    QElapsedTimer timer;
    timer.start();
    m_service.generate(
        messages, persona,
        [&](const QString&) {
            if (untilFirstPiece)
                cancellation->cancel();
        },
        [&](const LocalMLXService::GenerationResult& result) {
            timed.seconds = double(timer.nsecsElapsed()) / 1e9;
            timed.result = result;
            loop.quit();
        },
        cancellation);
    loop.exec();
    return timed;
}

Bench::Timed Bench::ask(const QList<ChatMessage>& messages, const QString& persona,
                        int maxNewTokens, uint64_t seed) {
    GenerationParameters parameters = LocalMLXService::defaultGenerationParameters();
    parameters.maxNewTokens = maxNewTokens;
    parameters.seed = seed;
    return request(messages, persona, parameters, false);
}

// As the chat asks (with the reply's full room), timed to its first token:
// the request ends at the first piece of the reply, and the decoding after
// the first token is taken off (a random model's first piece can take
// several tokens to make a whole character).
Bench::Timed Bench::askForFirstToken(const QList<ChatMessage>& messages, const QString& persona) {
    GenerationParameters parameters = LocalMLXService::defaultGenerationParameters();
    parameters.seed = 1;
    Timed timed = request(messages, persona, parameters, true);
    timed.seconds -= timed.result.engine.decodeSeconds;
    return timed;
}

int Bench::tokensOf(const QList<ChatMessage>& messages, const QString& persona) const {
    return int(m_format->encodePrompt(*m_tokenizer, persona, LocalMLXService::promptText(messages))
                   .size());
}

int Bench::lengthFor(int tokens, const std::function<QList<ChatMessage>(int)>& messages,
                     const QString& persona) const {
    int low = 1, high = 4 * tokens;
    while (low < high) {
        const int middle = (low + high) / 2;
        if (tokensOf(messages(middle), persona) < tokens)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// Decoding after a short prompt; a reply that meets a stop token early is
// asked again with another seed.
bool Bench::measureDecode() {
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        const Timed decode =
            ask({{"user", QStringLiteral("你好")}}, QStringLiteral("解码"), m_decodeTokens, seed);
        const GenerationOutcome& d = decode.result.engine;
        if (d.generatedTokens >= m_decodeTokens / 2 && d.decodeSeconds > 0) {
            print("decode", d.generatedTokens / d.decodeSeconds,
                  QStringLiteral("tokens/s (%1 tokens)").arg(d.generatedTokens));
            printSamplingCost(RandomModel::vocabularySize(m_shape));
            return true;
        }
    }
    std::fprintf(stderr, "decode: every reply ended early\n");
    return false;
}

bool Bench::run() {
    const QString id = RandomModel::repositoryId(m_shape);
    const QString directory = LocalMLXService::modelFolders().modelDirectory(id);
    if (!RandomModel::prepare(m_shape, directory, benchTexts()))
        return false;
    QString error;
    m_tokenizer = Tokenizer::load(directory, &error);
    m_format = m_tokenizer ? ChatFormat::load(directory, *m_tokenizer, &error) : std::nullopt;
    if (!m_format) {
        std::fprintf(stderr, "tokenizer: %s\n", qPrintable(error));
        return false;
    }

    // The model as the app loads it (the hub unreachable: from what is here).
    QElapsedTimer timer;
    timer.start();
    {
        QEventLoop loop;
        QObject::connect(&m_service, &LocalMLXService::modelStateChanged, &loop, [&] {
            const auto kind = m_service.modelState().kind;
            if (kind == LocalMLXService::ModelState::loaded ||
                kind == LocalMLXService::ModelState::error)
                loop.quit();
        });
        m_service.downloadModel(id);
        loop.exec();
    }
    if (m_service.modelState().kind != LocalMLXService::ModelState::loaded) {
        std::fprintf(stderr, "load: %s\n", qPrintable(m_service.modelState().errorText));
        return false;
    }
    print("load", double(timer.nsecsElapsed()) / 1e9, "s");
    std::printf("threads: %s\n", qgetenv("QUILLMERE_ENGINE_THREADS").isEmpty()
                                     ? "following the idle processors"
                                     : qgetenv("QUILLMERE_ENGINE_THREADS").constData());
    if (Bf16MatrixProduct::isAvailable()) {
        std::printf("prompt products: bf16 (AVX-512 BF16)\n");
    } else {
        const QString blasKernels = OpenBlasLibrary::instance().coreName();
        std::printf("prompt products: %s\n",
                    blasKernels.isEmpty() ? "llama.cpp's own kernels (no OpenBLAS)"
                                          : qPrintable("OpenBLAS, " + blasKernels + " kernels"));
    }

    // Pages the weights in.
    ask({{"user", QStringLiteral("你好")}}, QStringLiteral("预热"), 4);

    if (m_decodeOnly) {
        const bool measured = measureDecode();
        print("peak memory", peakMegabytes(), "MB");
        return measured;
    }

    // A prompt of 1,000 tokens, with a persona of its own so nothing is reused.
    const QString prefillPersona = QStringLiteral("基准");
    const auto prefillMessages = [](int length) {
        return QList<ChatMessage>{{"user", journalOf(length)}};
    };
    const Timed prefill =
        ask(prefillMessages(lengthFor(kPrefillTokens, prefillMessages, prefillPersona)),
            prefillPersona, 1);
    const GenerationOutcome& p = prefill.result.engine;
    if (prefill.result.kind != LocalMLXService::GenerationResult::completed ||
        p.prefillSeconds <= 0) {
        std::fprintf(stderr, "prefill: %s\n", qPrintable(prefill.result.errorText));
        return false;
    }
    print("prefill", (p.promptTokens - p.reusedPromptTokens) / p.prefillSeconds,
          QStringLiteral("tokens/s (%1 tokens)").arg(p.promptTokens - p.reusedPromptTokens));
    if (!measureDecode())
        return false;

    // The chat: persona, ten entries and a question, about 3,000 tokens.
    const QString persona = defaultSystemPrompt();
    const auto chat = [](int length) {
        return AIChatSession::requestMessages(journalOf(length), {{{}, "user", kQuestion}});
    };
    const int journalLength = lengthFor(kChatTokens, chat, persona);
    const Timed first = askForFirstToken(chat(journalLength), persona);
    print("time to first token", first.seconds,
          QStringLiteral("s (%1-token chat prompt)").arg(first.result.engine.promptTokens));
    // What llama-bench's runs do too: decoding, prefill and this prompt.
    print("peak memory through the chat prompt", peakMegabytes(), "MB");

    // The follow-up turn: the reply and a new question after the same start.
    const QList<ChatMessage> followUp = AIChatSession::requestMessages(
        journalOf(journalLength),
        {{{}, "user", kQuestion}, {{}, "assistant", kReply}, {{}, "user", kFollowUp}});
    const Timed next = askForFirstToken(followUp, persona);
    const GenerationOutcome& n = next.result.engine;
    print("follow-up time to first token", next.seconds,
          QStringLiteral("s (%1 new tokens of %2)")
              .arg(n.promptTokens - n.reusedPromptTokens)
              .arg(n.promptTokens));
    print("peak memory", peakMegabytes(), "MB");
    return true;
}

} // namespace

int main(int argc, char** argv) {
    isolate();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillmere"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillmere"));
    const QStringList args = app.arguments();
    const auto value = [&](const QString& name) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();
    };
    if (const QString key = value("--prepare"); !key.isEmpty()) {
        const auto shape = RandomModel::fromKey(key);
        if (!shape)
            return 2;
        const QString directory =
            LocalMLXService::modelFolders().modelDirectory(RandomModel::repositoryId(*shape));
        if (!RandomModel::prepare(*shape, directory, benchTexts()))
            return 1;
        std::printf("gguf: %s\n", qPrintable(GgufConversion::ggufPath(directory)));
        return 0;
    }
    const auto shape = RandomModel::fromKey(value("--model"));
    if (!shape) {
        std::fprintf(stderr, "usage: llm_bench --prepare|--model gemma4|gemma2|qwen2 "
                             "[--threads N] [--decode-tokens N]\n");
        return 2;
    }
    const int decodeTokens =
        std::max(8, value("--decode-tokens").toInt() > 0 ? value("--decode-tokens").toInt() : 128);
    Bench bench(*shape, value("--threads").toInt(), decodeTokens, args.contains("--decode-only"));
    return bench.run() ? 0 : 1;
}
