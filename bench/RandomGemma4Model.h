#pragma once

#include <QString>

class ThreadPool;

// A model of the catalogue's Gemma 4 E2B 4-bit shape (35 layers, 4:1 sliding
// to global, 1 KV head, head sizes 256/512, the last 20 layers sharing keys
// and values with the double-wide MLP, per-layer embeddings of 256, tied
// 262144-entry vocabulary) with random weights, in the multimodal layout.
// Written once into the temporary folder and reused.
class RandomGemma4Model {
public:
    struct DecodeFigures {
        double tokensPerSecond = 0;
        double weightBytesPerToken = 0;
    };

    // The model's folder, or empty when it could not be written.
    static QString prepare();
    // Best of three rounds of `tokens` greedy decoding steps after a short
    // prompt; nullopt-like zeros (with a message on standard error) on failure.
    static DecodeFigures measureDecode(ThreadPool& pool, int tokens);
};
