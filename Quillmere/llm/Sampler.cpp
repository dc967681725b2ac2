/*
 * Picks a token index from logits, by temperature-scaled softmax, optionally cut to the topP
 * nucleus, or greedily when sampling makes no sense. sample() advances the generator and
 * overwrites the scratch buffers m_weights and m_order, so one Sampler must not be used by two
 * threads at once.
 */
#include "llm/Sampler.h"

#include <algorithm>
#include <cmath>

Sampler::Sampler(float temperature, float topP, uint64_t seed)
    : m_temperature(temperature), m_topP(topP), m_random(seed) {}

int Sampler::greedy(std::span<const float> logits) const {
    int best = 0;
    float bestValue = -INFINITY;
    for (size_t i = 0; i < logits.size(); ++i) {
        // The strict comparison lets the first of equal logits win and passes over NaN; with
        // nothing above -infinity the result is 0.
        if (logits[i] > bestValue) {
            bestValue = logits[i];
            best = int(i);
        }
    }
    return best;
}

int Sampler::sample(std::span<const float> logits) {
    if (logits.empty())
        return 0;
    // The negated test also sends a NaN temperature to greedy().
    if (!(m_temperature > 0) || !std::isfinite(m_temperature))
        return greedy(logits);

    // Subtracting the maximum makes the largest weight exp(0) = 1, so nothing overflows and total
    // is at least 1.
    const float maximum = logits[size_t(greedy(logits))];
    if (!std::isfinite(maximum))
        return greedy(logits);
    const size_t count = logits.size();
    m_weights.resize(count);
    double total = 0;
    for (size_t i = 0; i < count; ++i) {
        // NaN logits never get picked.
        const float weight =
            std::isnan(logits[i]) ? 0.0f : std::exp((logits[i] - maximum) / m_temperature);
        m_weights[i] = weight;
        total += weight;
    }

    // Uniform in [0, 1) from the top 53 bits, the same on every platform.
    const double u = double(m_random() >> 11) * (1.0 / 9007199254740992.0);

    if (m_topP > 0 && m_topP < 1) {
        // The nucleus is usually small: sort a growing head of the most likely
        // tokens until it holds topP of the mass.
        m_order.resize(count);
        for (size_t i = 0; i < count; ++i)
            m_order[i] = int(i);
        const auto heavier = [&](int a, int b) {
            return m_weights[size_t(a)] > m_weights[size_t(b)] ||
                   (m_weights[size_t(a)] == m_weights[size_t(b)] && a < b);
        };
        // Scaled by total because the weights are not normalised.
        const double needed = double(m_topP) * total;
        size_t head = std::min<size_t>(count, 64);
        for (;;) {
            std::partial_sort(m_order.begin(), m_order.begin() + ptrdiff_t(head), m_order.end(),
                              heavier);
            double cumulative = 0;
            size_t kept = 0;
            while (kept < head && cumulative < needed)
                cumulative += m_weights[size_t(m_order[kept++])];
            // Weights 1, 0.6 and 0.4 with topP 0.7 need 1.4, so two are kept, holding 1.6. With u
            // = 0.75 the point is 1.2, which falls in the second.
            if (cumulative >= needed || head == count) {
                double point = u * cumulative;
                for (size_t i = 0; i < kept; ++i) {
                    point -= m_weights[size_t(m_order[i])];
                    if (point < 0)
                        return m_order[i];
                }
                return m_order[kept - 1];
            }
            head = std::min(count, head * 4);
        }
    }

    double point = u * total;
    int lastPossible = 0;
    for (size_t i = 0; i < count; ++i) {
        // Skipped so that the rounding fallback cannot return a token of zero weight.
        if (m_weights[i] <= 0)
            continue;
        lastPossible = int(i);
        point -= m_weights[i];
        if (point < 0)
            return int(i);
    }
    return lastPossible; // rounding left a sliver past the end
}
