#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include <QString>

class CancellationToken;
class LlamaSession;

struct GenerationParameters {
    int maxNewTokens = 1024;
    float temperature = 0.6f; // 0: greedy
    float topP = 1.0f;
    std::vector<int> stopTokenIds; // end the reply; never delivered
    uint64_t seed = 0;
};

struct GenerationOutcome {
    enum class Reason {
        stopToken,       // a stop token came
        tokenLimit,      // maxNewTokens delivered
        contextFull,     // the model's context length is reached
        cancelled,       // the cancellation was set
        stoppedByCaller, // onToken returned false
        failed,          // see errorText
    };
    Reason reason = Reason::tokenLimit;
    int promptTokens = 0;
    int reusedPromptTokens = 0; // of promptTokens, taken from the session's cache
    int generatedTokens = 0;    // tokens delivered to onToken
    QString errorText;
    double prefillSeconds = 0;
    double decodeSeconds = 0;
};

// The generation loop on token ids: runs the prompt in the session (from
// the prefix it already holds), then samples one token at a time, handing
// each to onToken (which returns whether to go on). The cancellation is
// checked during the prompt and before every token, so once it is seen no
// further token is delivered.
namespace TokenGenerator {

GenerationOutcome generate(LlamaSession& session, std::span<const int> promptIds,
                           const GenerationParameters& parameters,
                           const std::function<bool(int tokenId)>& onToken,
                           const std::function<bool()>& isCancelled);

GenerationOutcome generate(LlamaSession& session, std::span<const int> promptIds,
                           const GenerationParameters& parameters,
                           const std::function<bool(int tokenId)>& onToken,
                           const CancellationToken* cancellation);

} // namespace TokenGenerator
