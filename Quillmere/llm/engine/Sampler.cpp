#include "llm/engine/Sampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// Every token's weight is worked out over the whole vocabulary (256k entries
// for Gemma): four at a time in the compiler's vector type, which every
// processor has, with an exponential of our own instead of a libm call per
// entry, so a token costs a fraction of a millisecond here.
constexpr size_t lanes = 4;
using Floats = float __attribute__((vector_size(lanes * sizeof(float))));
using Ints = int32_t __attribute__((vector_size(lanes * sizeof(int32_t))));

// Weights are summed by blocks, so a draw skips whole blocks on its way to its token.
constexpr size_t blockSize = 512;

Floats load(const float* values) {
    Floats vector;
    std::memcpy(&vector, values, sizeof vector);
    return vector;
}

void store(float* values, const Floats& vector) {
    std::memcpy(values, &vector, sizeof vector);
}

Floats splat(float value) {
    return Floats{} + value;
}

// a where the mask is set, b elsewhere; by bits, so it stays in vector registers.
Floats select(const Ints& mask, const Floats& a, const Floats& b) {
    return Floats((Ints(a) & mask) | (Ints(b) & ~mask));
}

// e^x for x <= 0 (Cephes' expf polynomial, within 2 ulp of std::exp); 0 below
// -87, for minus infinity and for NaN, so such logits are never drawn.
Floats expOfNonPositive(const Floats& x) {
    const Ints usable = x >= splat(-87.0f); // false for NaN as well
    const Floats clamped = select(usable, x, splat(-87.0f));
    const float roundingShift = 12582912.0f; // 1.5 * 2^23: adding it rounds to an integer
    const Floats n = (clamped * 1.44269504088896341f + roundingShift) - roundingShift;
    const Floats r = clamped - n * 0.693359375f - n * -2.12194440e-4f;
    Floats p = splat(1.9875691500e-4f);
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * r * r + r + 1.0f;
    const Ints twoToTheN = (__builtin_convertvector(n, Ints) + 127) << 23; // n in [-126, 0]
    return Floats(Ints(p * Floats(twoToTheN)) & usable);
}

// The highest logit, NaN ignored (minus infinity when every logit is NaN).
float highestOf(std::span<const float> logits) {
    Floats best = splat(-INFINITY);
    size_t i = 0;
    for (; i + lanes <= logits.size(); i += lanes) {
        const Floats values = load(logits.data() + i);
        best = select(values > best, values, best);
    }
    float highest = -INFINITY;
    for (size_t lane = 0; lane < lanes; ++lane)
        highest = std::max(highest, best[lane]);
    for (; i < logits.size(); ++i)
        highest = logits[i] > highest ? logits[i] : highest;
    return highest;
}

// weights[i] = e^((logits[i] - highest) / temperature) for one block of at
// most blockSize logits; returns their sum.
double fillWeights(std::span<const float> logits, float highest, float inverseTemperature,
                   float* weights) {
    const auto weightsOf = [&](const Floats& values) {
        return expOfNonPositive((values - highest) * inverseTemperature);
    };
    Floats sums{};
    size_t i = 0;
    for (; i + lanes <= logits.size(); i += lanes) {
        const Floats w = weightsOf(load(logits.data() + i));
        store(weights + i, w);
        sums += w;
    }
    if (i < logits.size()) {
        std::array<float, lanes> tail;
        tail.fill(-INFINITY);
        std::copy(logits.begin() + ptrdiff_t(i), logits.end(), tail.begin());
        const Floats w = weightsOf(load(tail.data()));
        std::array<float, lanes> tailWeights;
        store(tailWeights.data(), w);
        std::copy_n(tailWeights.begin(), logits.size() - i, weights + i);
        sums += w;
    }
    double total = 0;
    for (size_t lane = 0; lane < lanes; ++lane)
        total += sums[lane];
    return total;
}

} // namespace

Sampler::Sampler(float temperature, float topP, uint64_t seed)
    : m_temperature(temperature), m_topP(topP), m_random(seed) {}

int Sampler::greedy(std::span<const float> logits) const {
    int best = 0;
    float bestValue = -INFINITY;
    for (size_t i = 0; i < logits.size(); ++i) {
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
    if (!(m_temperature > 0) || !std::isfinite(m_temperature))
        return greedy(logits);

    const float highest = highestOf(logits);
    const float inverseTemperature = 1.0f / m_temperature;
    if (!std::isfinite(highest) || !std::isfinite(inverseTemperature)) // or so cold it is greedy
        return greedy(logits);
    const size_t count = logits.size();
    m_weights.resize(count);
    m_blockTotals.resize((count + blockSize - 1) / blockSize);
    double total = 0;
    for (size_t block = 0; block < m_blockTotals.size(); ++block) {
        const size_t begin = block * blockSize;
        m_blockTotals[block] =
            fillWeights(logits.subspan(begin, std::min(blockSize, count - begin)), highest,
                        inverseTemperature, m_weights.data() + begin);
        total += m_blockTotals[block];
    }

    // Uniform in [0, 1) from the top 53 bits, the same on every platform.
    const double u = double(m_random() >> 11) * (1.0 / 9007199254740992.0);
    if (m_topP > 0 && m_topP < 1)
        return drawFromNucleus(u, total);
    return drawFromAll(u * total);
}

int Sampler::drawFromNucleus(double u, double total) {
    // The nucleus is usually small: sort a growing head of the most likely
    // tokens until it holds topP of the mass.
    const size_t count = m_weights.size();
    m_order.resize(count);
    for (size_t i = 0; i < count; ++i)
        m_order[i] = int(i);
    const auto heavier = [&](int a, int b) {
        return m_weights[size_t(a)] > m_weights[size_t(b)] ||
               (m_weights[size_t(a)] == m_weights[size_t(b)] && a < b);
    };
    const double needed = double(m_topP) * total;
    size_t head = std::min<size_t>(count, 64);
    for (;;) {
        std::partial_sort(m_order.begin(), m_order.begin() + ptrdiff_t(head), m_order.end(),
                          heavier);
        double cumulative = 0;
        size_t kept = 0;
        while (kept < head && cumulative < needed)
            cumulative += m_weights[size_t(m_order[kept++])];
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

int Sampler::drawFromAll(double point) const {
    const size_t count = m_weights.size();
    for (size_t block = 0; block < m_blockTotals.size(); ++block) {
        if (point >= m_blockTotals[block]) {
            point -= m_blockTotals[block];
            continue;
        }
        const size_t begin = block * blockSize;
        const size_t end = std::min(count, begin + blockSize);
        for (size_t i = begin; i < end; ++i) {
            point -= m_weights[i];
            if (point < 0)
                return int(i);
        }
        return lastPossibleBefore(end); // rounding left a sliver past the block's end
    }
    return lastPossibleBefore(count);
}

int Sampler::lastPossibleBefore(size_t end) const {
    for (size_t i = end; i-- > 0;)
        if (m_weights[i] > 0)
            return int(i);
    return 0;
}
