/*
 * Builds the prompt for a single user message in the chat layout of the model's family, and
 * decides which token ids end the answer. The model type in config.json picks the layout; loading
 * then resolves its control tokens through the tokenizer and gathers stop ids from up to three
 * JSON files. A prompt is first laid out as a list of parts, either control tokens or plain text,
 * from which both the readable string and the token ids are made, so the two cannot drift apart.
 */
#include "llm/tokenizer/ChatFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include "llm/ModelConfig.h"
#include "llm/tokenizer/Tokenizer.h"

namespace {

void fail(QString* error, const QString& text) {
    if (error)
        *error = text;
}

// Control tokens by role, in the order `m_controlIds` keeps them.
enum Llama3Control { beginOfText, startHeader, endHeader, endOfTurn };
// These values index both the lists in controlTexts and the ids made from them, so a change of
// order has to be made in both places.
enum ChatmlControl { imStart, imEnd };
enum GemmaControl { gemmaBos, gemmaTurnStart, gemmaTurnEnd };

const QStringList& controlTexts(ChatFormat::Style style) {
    static const QStringList llama3{
        QStringLiteral("<|begin_of_text|>"), QStringLiteral("<|start_header_id|>"),
        QStringLiteral("<|end_header_id|>"), QStringLiteral("<|eot_id|>")};
    static const QStringList chatml{QStringLiteral("<|im_start|>"), QStringLiteral("<|im_end|>")};
    static const QStringList gemma{QStringLiteral("<bos>"), QStringLiteral("<start_of_turn>"),
                                   QStringLiteral("<end_of_turn>")};
    // Shares GemmaControl with the list above: the texts differ, but the roles stand in the same
    // order.
    static const QStringList gemma4{QStringLiteral("<bos>"), QStringLiteral("<|turn>"),
                                    QStringLiteral("<turn|>")};
    switch (style) {
    case ChatFormat::Style::llama3:
        return llama3;
    case ChatFormat::Style::chatml:
        return chatml;
    case ChatFormat::Style::gemma:
        return gemma;
    case ChatFormat::Style::gemma4:
        return gemma4;
    }
    return chatml;
}

ChatFormat::Style styleOf(ModelConfig::Architecture architecture) {
    switch (architecture) {
    case ModelConfig::Architecture::llama:
        return ChatFormat::Style::llama3;
    case ModelConfig::Architecture::qwen2:
        return ChatFormat::Style::chatml;
    case ModelConfig::Architecture::gemma2:
    case ModelConfig::Architecture::gemma3:
        return ChatFormat::Style::gemma;
    case ModelConfig::Architecture::gemma4:
        return ChatFormat::Style::gemma4;
    }
    return ChatFormat::Style::chatml;
}

// The control token that ends a turn.
int endOfTurnControl(ChatFormat::Style style) {
    switch (style) {
    case ChatFormat::Style::llama3:
        return endOfTurn;
    case ChatFormat::Style::chatml:
        return imEnd;
    case ChatFormat::Style::gemma:
    case ChatFormat::Style::gemma4:
        return gemmaTurnEnd;
    }
    return imEnd;
}

// Reads a JSON object file; an absent file is an empty object when optional.
std::optional<QJsonObject> readObject(const QString& path, const QString& name, bool optional,
                                      QString* error) {
    QFile file(path);
    // The empty object makes later lookups find nothing, so a missing optional file adds no stop
    // tokens. One that exists but cannot be read or parsed is still an error.
    if (!file.exists() && optional)
        return QJsonObject();
    if (!file.open(QIODevice::ReadOnly)) {
        fail(error, QStringLiteral("无法读取 %1: %2").arg(name, file.errorString()));
        return std::nullopt;
    }
    // At most 64 MiB is read, which bounds memory; a longer file is cut off there and will
    // normally fail to parse.
    QJsonParseError parseError;
    const QJsonDocument document =
        QJsonDocument::fromJson(file.read(64 * 1024 * 1024), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        fail(error, QStringLiteral("%1 无法解析: %2").arg(name, parseError.errorString()));
        return std::nullopt;
    }
    return document.object();
}

// eos_token_id is a number or a list of numbers.
void appendIds(const QJsonValue& value, std::vector<int32_t>& ids) {
    // A lone number is treated as a list of one. A missing value also becomes a single item, which
    // is no number and so is skipped below.
    const QJsonArray list = value.isArray() ? value.toArray() : QJsonArray{value};
    for (const QJsonValue& item : list) {
        const double number = item.toDouble(-1);
        // Range first: converting a number such as 1e94 to an integer is undefined.
        if (item.isDouble() && number >= 0 && number <= double(INT32_MAX) &&
            number == std::floor(number))
            ids.push_back(int32_t(number));
    }
}

} // namespace

std::optional<ChatFormat> ChatFormat::load(const QString& modelDir, const Tokenizer& tokenizer,
                                           QString* error) {
    // Only config.json is required, as it names the model type; the other two files merely add
    // stop tokens.
    const auto config = readObject(modelDir + QStringLiteral("/config.json"),
                                   QStringLiteral("config.json"), false, error);
    if (!config)
        return std::nullopt;
    const auto generation = readObject(modelDir + QStringLiteral("/generation_config.json"),
                                       QStringLiteral("generation_config.json"), true, error);
    if (!generation)
        return std::nullopt;
    const auto tokenizerConfig = readObject(modelDir + QStringLiteral("/tokenizer_config.json"),
                                            QStringLiteral("tokenizer_config.json"), true, error);
    if (!tokenizerConfig)
        return std::nullopt;
    return create(*config, *generation, *tokenizerConfig, tokenizer, error);
}

std::optional<ChatFormat> ChatFormat::create(const QJsonObject& config,
                                             const QJsonObject& generationConfig,
                                             const QJsonObject& tokenizerConfig,
                                             const Tokenizer& tokenizer, QString* error) {
    const QJsonValue modelType = config.value(QStringLiteral("model_type"));
    if (!modelType.isString() || modelType.toString().isEmpty()) {
        fail(error, QStringLiteral("config.json 缺少 model_type"));
        return std::nullopt;
    }
    const auto architecture = ModelConfig::architectureFor(modelType.toString());
    if (!architecture) {
        fail(error, ModelConfig::unsupportedArchitectureText(modelType.toString()));
        return std::nullopt;
    }
    ChatFormat format;
    format.m_style = styleOf(*architecture);

    // Ids are pushed in list order, which is what lets the control enums index them. One missing
    // token fails the load, since the layout cannot be written without it.
    for (const QString& text : controlTexts(format.m_style)) {
        const auto id = tokenizer.tokenId(text);
        if (!id) {
            fail(error, QStringLiteral("分词器缺少对话格式需要的词元: %1").arg(text));
            return std::nullopt;
        }
        format.m_controlIds.push_back(*id);
        format.m_controlTexts.push_back(text);
    }

    // The token that ends a turn is a stop token whatever the files say, and it comes first. For
    // llama3 that is index 3, the fourth control id.
    std::vector<int32_t> stops{format.m_controlIds[size_t(endOfTurnControl(format.m_style))]};
    appendIds(config.value(QStringLiteral("eos_token_id")), stops);
    // Multimodal configs (Gemma 3 and 4) may keep it with the text model's fields.
    appendIds(config.value(QStringLiteral("text_config"))
                  .toObject()
                  .value(QStringLiteral("eos_token_id")),
              stops);
    appendIds(generationConfig.value(QStringLiteral("eos_token_id")), stops);
    // tokenizer_config.json names its end token as text or as {"content": text}.
    const QJsonValue eosToken = tokenizerConfig.value(QStringLiteral("eos_token"));
    // A missing or null eos_token gives an empty text and is passed over.
    const QString eosText = eosToken.isObject()
                                ? eosToken.toObject().value(QStringLiteral("content")).toString()
                                : eosToken.toString();
    if (!eosText.isEmpty()) {
        // A name the tokenizer does not know is ignored, not an error: the end-of-turn token is
        // already in the list.
        if (const auto id = tokenizer.tokenId(eosText))
            stops.push_back(*id);
    }
    // Drops ids at or beyond the vocabulary size and repeats, keeping the first occurrence: 9, 1,
    // 9 becomes 9, 1. The files often name the same token, so repeats are normal.
    for (const int32_t id : stops) {
        const bool known = id < tokenizer.vocabSize();
        if (known && std::find(format.m_stopTokenIds.begin(), format.m_stopTokenIds.end(), id) ==
                         format.m_stopTokenIds.end())
            format.m_stopTokenIds.push_back(id);
    }
    return format;
}

std::vector<ChatFormat::Part> ChatFormat::parts(const QString& persona,
                                                const QString& userText) const {
    std::vector<Part> parts;
    // A token id of -1 marks a part as plain text; encodePrompt tells the two kinds apart by it.
    const auto text = [&](const QString& t) { parts.push_back(Part{-1, t}); };
    if (m_style == Style::llama3) {
        const auto turn = [&](const QString& role, const QString& content) {
            parts.push_back(control(startHeader));
            text(role);
            parts.push_back(control(endHeader));
            // The blank line after the header belongs to the same text part as the content, so the
            // tokenizer sees them together.
            text(QStringLiteral("\n\n") + content);
            parts.push_back(control(endOfTurn));
        };
        parts.push_back(control(beginOfText));
        if (!persona.isEmpty())
            turn(QStringLiteral("system"), persona);
        turn(QStringLiteral("user"), userText);
        // The assistant's header is left open, with no end of turn, so that the model goes on with
        // the answer itself.
        parts.push_back(control(startHeader));
        text(QStringLiteral("assistant"));
        parts.push_back(control(endHeader));
        text(QStringLiteral("\n\n"));
    } else if (m_style == Style::gemma || m_style == Style::gemma4) {
        // Gemma's templates trim what the user wrote. Gemma 2 and 3 have no
        // system turn: the persona opens the first user turn; Gemma 4 has one.
        const auto turn = [&](const QString& role, const QString& content) {
            parts.push_back(control(gemmaTurnStart));
            text(role + QLatin1Char('\n') + content);
            parts.push_back(control(gemmaTurnEnd));
            text(QStringLiteral("\n"));
        };
        parts.push_back(control(gemmaBos));
        // Only the user's text is trimmed; the persona goes in as given.
        const QString user = userText.trimmed();
        if (m_style == Style::gemma4) {
            if (!persona.isEmpty())
                turn(QStringLiteral("system"), persona);
            turn(QStringLiteral("user"), user);
        } else {
            // With the persona "P" and the user text " hi ", the turn reads "user", a line break,
            // "P", a blank line and "hi". Without a persona the blank line is left out too.
            turn(QStringLiteral("user"),
                 persona.isEmpty() ? user : persona + QStringLiteral("\n\n") + user);
        }
        // As in the llama3 layout the last turn stays open, here for the role "model".
        parts.push_back(control(gemmaTurnStart));
        text(QStringLiteral("model\n"));
    } else {
        // This layout has no token for the beginning of the text. The persona "P" and the text
        // "hi" give ten parts: four for the system turn, four for the user turn, and an opening
        // control token with "assistant" and a line break for the answer.
        const auto turn = [&](const QString& role, const QString& content) {
            parts.push_back(control(imStart));
            text(role + QLatin1Char('\n') + content);
            parts.push_back(control(imEnd));
            text(QStringLiteral("\n"));
        };
        // An empty persona leaves out the system turn altogether instead of writing an empty one.
        if (!persona.isEmpty())
            turn(QStringLiteral("system"), persona);
        turn(QStringLiteral("user"), userText);
        parts.push_back(control(imStart));
        text(QStringLiteral("assistant\n"));
    }
    return parts;
}

QString ChatFormat::prompt(const QString& persona, const QString& userText) const {
    QString result;
    // Joins the parts into one string. encodePrompt does not start from this string but from the
    // parts, where control tokens are still separate from text.
    for (const Part& part : parts(persona, userText))
        result += part.text;
    return result;
}

std::vector<int32_t> ChatFormat::encodePrompt(const Tokenizer& tokenizer, const QString& persona,
                                              const QString& userText) const {
    std::vector<int32_t> ids;
    for (const Part& part : parts(persona, userText)) {
        // Control tokens go in by the id found at load time and never pass through the tokenizer.
        // Each text part is encoded by itself, so no token can reach across a control token, and
        // text is encoded with AddedTokens::asText.
        if (part.tokenId >= 0) {
            ids.push_back(part.tokenId);
        } else {
            const std::vector<int32_t> textIds =
                tokenizer.encode(part.text, Tokenizer::AddedTokens::asText);
            ids.insert(ids.end(), textIds.begin(), textIds.end());
        }
    }
    return ids;
}

bool ChatFormat::isStopToken(int32_t id) const {
    // A linear search is enough, as the list holds just the few distinct ids gathered in create.
    return std::find(m_stopTokenIds.begin(), m_stopTokenIds.end(), id) != m_stopTokenIds.end();
}
