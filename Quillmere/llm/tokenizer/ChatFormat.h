#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QJsonObject>
#include <QString>

class Tokenizer;

// The chat format of a model family, built in (the repository's template code
// is never run): the persona prompt as the system turn (left out when empty),
// one user turn, then the assistant's header so that generation continues as
// the assistant. Also the tokens that end a reply.
//   llama (Llama 3):  <|begin_of_text|><|start_header_id|>system<|end_header_id|>\n\n
//                     {persona}<|eot_id|><|start_header_id|>user<|end_header_id|>\n\n
//                     {user}<|eot_id|><|start_header_id|>assistant<|end_header_id|>\n\n
//   qwen2 (ChatML):   <|im_start|>system\n{persona}<|im_end|>\n<|im_start|>user\n
//                     {user}<|im_end|>\n<|im_start|>assistant\n
//   gemma2, gemma3:   <bos><start_of_turn>user\n{persona}\n\n{user}<end_of_turn>\n
//                     <start_of_turn>model\n   (no system turn; user text trimmed)
//   gemma4:           <bos><|turn>system\n{persona}<turn|>\n<|turn>user\n{user}<turn|>\n
//                     <|turn>model\n
class ChatFormat {
public:
    enum class Style { llama3, chatml, gemma, gemma4 };

    // Reads config.json (model_type, eos_token_id) and, where present,
    // generation_config.json and tokenizer_config.json of `modelDir`. On
    // failure returns nullopt and sets `error` ("不支持的模型架构: " + model_type
    // for a family it does not know).
    static std::optional<ChatFormat> load(const QString& modelDir, const Tokenizer& tokenizer,
                                          QString* error);
    // The same from the files' contents (an absent file is an empty object).
    static std::optional<ChatFormat> create(const QJsonObject& config,
                                            const QJsonObject& generationConfig,
                                            const QJsonObject& tokenizerConfig,
                                            const Tokenizer& tokenizer, QString* error);

    Style style() const { return m_style; }

    // The prompt as text, control tokens written out.
    QString prompt(const QString& persona, const QString& userText) const;
    // The prompt's token ids. The persona and user texts are encoded as plain
    // text: control tokens written in them stay text and cannot end a turn or
    // open another one.
    std::vector<int32_t> encodePrompt(const Tokenizer& tokenizer, const QString& persona,
                                      const QString& userText) const;

    // The end-of-turn token, then the model's end tokens (config.json,
    // generation_config.json, tokenizer_config.json), without repeats.
    const std::vector<int32_t>& stopTokenIds() const { return m_stopTokenIds; }
    bool isStopToken(int32_t id) const;

private:
    struct Part {
        int32_t tokenId = -1; // a control token, or -1 for text
        QString text;         // the control token's text, or the plain text
    };
    std::vector<Part> parts(const QString& persona, const QString& userText) const;
    Part control(int index) const {
        return Part{m_controlIds[size_t(index)], m_controlTexts[size_t(index)]};
    }

    Style m_style = Style::chatml;
    std::vector<int32_t> m_controlIds;
    std::vector<QString> m_controlTexts;
    std::vector<int32_t> m_stopTokenIds;
};
