#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <vector>

// Picks the next token from logits: temperature 0 is greedy (the first
// highest logit); otherwise softmax at that temperature, restricted to the
// smallest set of most likely tokens whose probability reaches topP, drawn
// with a seeded generator so a seed repeats its output.
class Sampler {
public:
    Sampler(float temperature, float topP, uint64_t seed);

    int sample(std::span<const float> logits);

private:
    int greedy(std::span<const float> logits) const;
    int drawFromNucleus(double u, double total);
    int drawFromAll(double point) const;
    int lastPossibleBefore(size_t end) const;

    float m_temperature;
    float m_topP;
    std::mt19937_64 m_random;
    std::vector<float> m_weights;
    std::vector<double> m_blockTotals;
    std::vector<int> m_order;
};
