#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <QString>

#include "llm/engine/EngineThreads.h"

struct llama_context;
class LlamaModel;

// One conversation's state in llama.cpp: a context whose KV cache holds the
// tokens run so far. A new prompt starts from the longest prefix it shares
// with them, so a follow-up turn (or the same entry's reflection again) runs
// only what is new. The context grows when a prompt needs more room, and
// the shared prefix's state moves with it. Windowed layers hold only their
// latest positions, so a prefix whose window has gone runs again. Not
// thread-safe: one thread uses a session at a time.
class LlamaSession {
public:
    using CancelCheck = std::function<bool()>;

    explicit LlamaSession(std::shared_ptr<const LlamaModel> model);
    ~LlamaSession();
    LlamaSession(const LlamaSession&) = delete;
    LlamaSession& operator=(const LlamaSession&) = delete;

    const LlamaModel& model() const { return *m_model; }

    // Runs `prompt` so that logits() gives the next token's logits, keeping
    // room for `room` more tokens where the model's context allows. A context
    // made for it also holds a next turn of that size (what a follow-up adds),
    // so that a conversation does not remake it on every turn. False
    // with a reason for a token outside the vocabulary, a prompt longer than
    // the model's context or an engine failure; false with an empty reason
    // when `isCancelled` said so (asked between chunks of the prompt and
    // during their computation).
    bool start(std::span<const int> prompt, int room, QString* errorDescription,
               const CancelCheck& isCancelled = {});
    // Runs one more token after those held.
    bool append(int token, QString* errorDescription);

    // Logits of the next token after the last prompt or appended token.
    std::span<const float> logits() const;
    // Tokens held, and how many more fit.
    int length() const { return int(m_tokens.size()); }
    int roomLeft() const;
    // How many of the last prompt's tokens came from the cache.
    int reusedTokens() const { return m_reused; }

    // A fixed number of threads (benchmarks, tests); 0, the default, follows
    // the processors other programs leave idle (see EngineThreads).
    void setFixedThreads(int threads) { m_threads.setFixed(threads); }
    // Drops the cached tokens (the context stays).
    void clear();

    // Prompts are run in chunks of at most this many tokens. A chunk's
    // activations take memory in proportion to it, while the weights are
    // widened for the prompt's products once per chunk (PromptProductBackend),
    // which costs little.
    static constexpr int kChunkTokens = 256;
    // Windowed layers hold their window and one chunk, so a cached prefix can
    // be cut back by about a chunk and still be kept (keepSharedPrefix): a
    // model whose windows are narrower than this runs chunks of this size, so
    // a follow-up keeps its prefix after a long reply the chat re-tokenises
    // differently from early on.
    static constexpr int kNarrowWindowChunkTokens = 1024;
    // The chunk this session's model runs prompts in.
    int chunkTokens() const;

private:
    bool ensureContext(int tokens, int headroom, QString* error);
    std::vector<uint8_t> takeCachedState();
    int reusablePrefix(std::span<const int> prompt) const;
    int keepSharedPrefix(std::span<const int> prompt);
    bool decode(std::span<const int> tokens, bool wantLogits, QString* error);
    void resynchronise();
    static bool abortRequested(void* session);

    std::shared_ptr<const LlamaModel> m_model;
    llama_context* m_context = nullptr;
    int m_capacity = 0;
    std::vector<int> m_tokens; // what the KV cache holds, position by position
    int m_reused = 0;
    EngineThreads m_threads;
    const CancelCheck* m_isCancelled = nullptr; // during start() only
};
