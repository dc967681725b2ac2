#pragma once

// The large matrix products of a prompt's batches, as a ggml backend that
// llama.cpp adds to every context beside its CPU backend (as it would its own
// BLAS backend, which this replaces). A product of 32 tokens or more by a
// weight of at least 32 rows comes here; one token at a time stays on
// llama.cpp's own kernels.
//
// On processors with AVX-512 BF16 the products run on Bf16MatrixProduct,
// which reads the weights as stored (Q4_1 directly) and widens them a packed
// block at a time; elsewhere on OpenBLAS (OpenBlasMatrixProduct), with the
// weights widened to f32 a slab of rows at a time. Neither keeps an f32 copy
// of a whole weight, as llama.cpp's BLAS backend does. Where neither can run
// (no such processor and no OpenBLAS) it takes nothing.
class PromptProductBackend {
public:
    // Adds the backend to ggml's registry, once; contexts made afterwards use it.
    static void registerWithGgml();
    // Whether products go to it on this machine.
    static bool takesProducts();
};
