#include "llm/engine/LlamaSession.h"

#include <algorithm>
#include <utility>

#include "llama.h"
#include "llm/engine/LlamaModel.h"

namespace {

constexpr llama_seq_id kSequence = 0;

// Contexts are sized in steps of this many positions.
constexpr int kCapacityStep = 256;

int roundUp(int value, int step) {
    return (value + step - 1) / step * step;
}

QString contextTooLongText(int length) {
    return QStringLiteral("超出模型的上下文长度 (%1 个词元)").arg(length);
}

QString outsideVocabularyText(int token, int size) {
    return QStringLiteral("词元 %1 超出词表 (大小 %2)").arg(token).arg(size);
}

} // namespace

LlamaSession::LlamaSession(std::shared_ptr<const LlamaModel> model) : m_model(std::move(model)) {}

LlamaSession::~LlamaSession() {
    if (m_context)
        llama_free(m_context);
}

std::span<const float> LlamaSession::logits() const {
    const float* values = m_context ? llama_get_logits_ith(m_context, -1) : nullptr;
    if (!values)
        return {};
    return {values, size_t(m_model->vocabularySize())};
}

int LlamaSession::roomLeft() const {
    return std::max(0, m_capacity - length());
}

void LlamaSession::clear() {
    if (m_context)
        llama_memory_clear(llama_get_memory(m_context), false);
    m_tokens.clear();
}

bool LlamaSession::abortRequested(void* session) {
    const auto* self = static_cast<const LlamaSession*>(session);
    return self->m_isCancelled && *self->m_isCancelled && (*self->m_isCancelled)();
}

// A context of at least `tokens` positions; one made anew also holds
// `headroom` more, where the model allows. A bigger one takes over the
// cached tokens' state from the one it replaces; the old context goes before
// the new one is made, so the two are never held at once.
bool LlamaSession::ensureContext(int tokens, int headroom, QString* error) {
    if (m_context && tokens <= m_capacity)
        return true;
    const int capacity = std::max(tokens, std::min(roundUp(tokens + headroom, kCapacityStep),
                                                   m_model->trainedContextLength()));
    std::vector<uint8_t> carried = takeCachedState();
    llama_context_params parameters = llama_context_default_params();
    parameters.n_ctx = uint32_t(capacity);
    parameters.n_batch = uint32_t(chunkTokens());
    parameters.n_ubatch = uint32_t(chunkTokens());
    parameters.n_seq_max = 1;
    parameters.n_threads = m_threads.limit();
    parameters.n_threads_batch = m_threads.limit();
    // Windowed layers keep only their window and one chunk, as llama.cpp does
    // by default: on Gemma 4 a chat prompt's cache is a third of the size and
    // its attention reads fewer positions. A prefix cut back further than
    // they still reach runs again (keepSharedPrefix).
    parameters.swa_full = false;
    parameters.no_perf = true;
    parameters.abort_callback = &LlamaSession::abortRequested;
    parameters.abort_callback_data = this;
    llama_context* context = llama_init_from_model(m_model->handle(), parameters);
    if (!context) {
        m_tokens.clear();
        if (error) {
            const QString detail = LlamaModel::lastEngineError();
            *error = detail.isEmpty() ? QStringLiteral("无法创建模型的推理上下文")
                                      : QStringLiteral("无法创建模型的推理上下文: %1").arg(detail);
        }
        return false;
    }
    llama_attach_threadpool(context, m_threads.pool(), m_threads.pool());
    if (!carried.empty() &&
        llama_state_seq_set_data(context, carried.data(), carried.size(), kSequence) == 0)
        m_tokens.clear();
    m_context = context;
    // llama.cpp may round the size up; the model's own limit still holds.
    m_capacity = std::min(capacity, int(llama_n_ctx(context)));
    return true;
}

// Frees the context, keeping the cached tokens' state in a buffer (empty,
// and the cache forgotten, when there is none or it cannot be read).
std::vector<uint8_t> LlamaSession::takeCachedState() {
    std::vector<uint8_t> state;
    if (m_context && !m_tokens.empty()) {
        state.resize(llama_state_seq_get_size(m_context, kSequence));
        state.resize(llama_state_seq_get_data(m_context, state.data(), state.size(), kSequence));
    }
    if (state.empty())
        m_tokens.clear();
    if (m_context)
        llama_free(m_context);
    m_context = nullptr;
    m_capacity = 0;
    return state;
}

// Cuts the cache back to the longest prefix it shares with `prompt`, short
// of the prompt's last token, which always runs again so that its logits are
// fresh. A windowed layer must still hold the positions the next ones look
// back on: it keeps the latest ones only, overwriting the oldest as the
// conversation goes on, so a long reply can take the shared start away.
// Returns how many tokens are kept.
int LlamaSession::keepSharedPrefix(std::span<const int> prompt) {
    int keep = reusablePrefix(prompt);
    llama_memory_t memory = llama_get_memory(m_context);
    const int window = m_model->slidingWindow();
    if (keep > 0 && window > 0 &&
        llama_memory_seq_pos_min(memory, kSequence) > std::max(0, keep - window))
        keep = 0;
    if (keep < length() && !llama_memory_seq_rm(memory, kSequence, keep, -1))
        keep = 0;
    if (keep == 0)
        llama_memory_clear(memory, false);
    m_tokens.resize(size_t(keep));
    return keep;
}

int LlamaSession::reusablePrefix(std::span<const int> prompt) const {
    const size_t limit = std::min(m_tokens.size(), prompt.size() - 1);
    size_t shared = 0;
    while (shared < limit && m_tokens[shared] == prompt[shared])
        ++shared;
    return int(shared);
}

bool LlamaSession::start(std::span<const int> prompt, int room, QString* errorDescription,
                         const CancelCheck& isCancelled) {
    const auto fail = [&](const QString& text) {
        if (errorDescription)
            *errorDescription = text;
        return false;
    };
    m_reused = 0;
    if (prompt.empty())
        return fail(QStringLiteral("提示为空"));
    const int vocabulary = m_model->vocabularySize();
    for (const int token : prompt) {
        if (token < 0 || token >= vocabulary)
            return fail(outsideVocabularyText(token, vocabulary));
    }
    const int trained = m_model->trainedContextLength();
    if (int64_t(prompt.size()) > trained)
        return fail(contextTooLongText(trained));
    const int needed = int(std::min<int64_t>(trained, int64_t(prompt.size()) + std::max(0, room)));
    // Only what the prompt can use moves over to a bigger context.
    if (m_context && needed > m_capacity)
        keepSharedPrefix(prompt);
    if (!ensureContext(needed, std::max(0, room), errorDescription))
        return false;
    const int keep = keepSharedPrefix(prompt);
    m_reused = keep;

    m_isCancelled = &isCancelled;
    bool ok = true;
    const size_t chunk = size_t(chunkTokens());
    for (size_t at = size_t(keep); ok && at < prompt.size(); at += chunk) {
        if (isCancelled && isCancelled()) {
            ok = false;
            if (errorDescription)
                errorDescription->clear();
            break;
        }
        const size_t count = std::min(prompt.size() - at, chunk);
        ok = decode(prompt.subspan(at, count), at + count == prompt.size(), errorDescription);
    }
    m_isCancelled = nullptr;
    return ok;
}

int LlamaSession::chunkTokens() const {
    const int window = m_model->slidingWindow();
    return window > 0 && window < kNarrowWindowChunkTokens ? kNarrowWindowChunkTokens
                                                           : kChunkTokens;
}

bool LlamaSession::append(int token, QString* errorDescription) {
    if (token < 0 || token >= m_model->vocabularySize()) {
        if (errorDescription)
            *errorDescription = outsideVocabularyText(token, m_model->vocabularySize());
        return false;
    }
    if (!m_context || roomLeft() == 0) {
        if (errorDescription)
            *errorDescription = contextTooLongText(m_capacity);
        return false;
    }
    const int one[] = {token};
    return decode(one, true, errorDescription);
}

bool LlamaSession::decode(std::span<const int> tokens, bool wantLogits, QString* error) {
    llama_batch batch = llama_batch_init(int32_t(tokens.size()), 0, 1);
    const int first = length();
    for (size_t i = 0; i < tokens.size(); ++i) {
        batch.token[i] = tokens[i];
        batch.pos[i] = llama_pos(first + int(i));
        batch.n_seq_id[i] = 1;
        batch.seq_id[i][0] = kSequence;
        batch.logits[i] = wantLogits && i + 1 == tokens.size();
    }
    batch.n_tokens = int32_t(tokens.size());
    const int threads = m_threads.forNextStep();
    llama_set_n_threads(m_context, threads, threads);
    const int32_t status = llama_decode(m_context, batch);
    llama_batch_free(batch);
    if (status == 0) {
        m_tokens.insert(m_tokens.end(), tokens.begin(), tokens.end());
        return true;
    }
    resynchronise();
    if (error) {
        if (status == 2) { // aborted: the caller cancelled
            error->clear();
        } else {
            const QString detail = LlamaModel::lastEngineError();
            *error = detail.isEmpty() ? QStringLiteral("模型推理失败 (代码 %1)").arg(status)
                                      : QStringLiteral("模型推理失败: %1").arg(detail);
        }
    }
    return false;
}

// After a failed or aborted decode the cache holds what it held before the
// batch (llama.cpp drops the unfinished part); anything past that goes too.
void LlamaSession::resynchronise() {
    llama_memory_t memory = llama_get_memory(m_context);
    if (!llama_memory_seq_rm(memory, kSequence, llama_pos(length()), -1)) {
        llama_memory_clear(memory, false);
        m_tokens.clear();
        return;
    }
    const llama_pos last = llama_memory_seq_pos_max(memory, kSequence);
    m_tokens.resize(std::min(m_tokens.size(), size_t(std::max(0, int(last) + 1))));
}
