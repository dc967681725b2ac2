#!/usr/bin/env python3
"""Writes a Q4_0 GGUF with the shape of Qwen2.5-1.5B and random weights, for
llama.cpp's llama-bench in bench/llm_peer_bench (speed only: the weights mean
nothing). Uses the gguf-py writer shipped in the llama.cpp source tree.

    make-peer-gguf.py LLAMA_CPP_SOURCE_DIR OUTPUT.gguf
"""
import sys
from pathlib import Path

import numpy as np

source, output = Path(sys.argv[1]), Path(sys.argv[2])
sys.path.insert(0, str(source / "gguf-py"))
import gguf  # noqa: E402

HIDDEN, INTERMEDIATE, LAYERS, HEADS, KV_HEADS = 1536, 8960, 28, 12, 2
VOCAB, CONTEXT = 151936, 32768
HEAD_DIM = HIDDEN // HEADS
BLOCK = 32  # Q4_0: per 32 weights an f16 scale and 16 bytes of codes

rng = np.random.default_rng(12345)


def q4_0(rows, cols):
    """Random codes, every block scaled by about 0.01."""
    blocks = rng.integers(0, 256, size=(rows, cols // BLOCK, 2 + BLOCK // 2), dtype=np.uint8)
    scale = np.frombuffer(np.float16(0.01).tobytes(), dtype=np.uint8)
    blocks[:, :, 0:2] = scale
    return blocks.reshape(rows, cols // BLOCK * (2 + BLOCK // 2))


def byte_level_tokens():
    """GPT-2's printable stand-ins for the 256 byte values."""
    printable = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) \
        + list(range(ord("®"), ord("ÿ") + 1))
    codes = printable[:]
    extra = 0
    for b in range(256):
        if b not in printable:
            printable.append(b)
            codes.append(256 + extra)
            extra += 1
    return [chr(c) for c in codes]


writer = gguf.GGUFWriter(str(output), "qwen2")
writer.add_name("qwen2.5-1.5b-shape-random")
writer.add_context_length(CONTEXT)
writer.add_embedding_length(HIDDEN)
writer.add_block_count(LAYERS)
writer.add_feed_forward_length(INTERMEDIATE)
writer.add_head_count(HEADS)
writer.add_head_count_kv(KV_HEADS)
writer.add_rope_freq_base(1000000.0)
writer.add_layer_norm_rms_eps(1e-6)
writer.add_file_type(gguf.LlamaFileType.MOSTLY_Q4_0)

tokens = byte_level_tokens()
# One merge: llama.cpp refuses a BPE vocabulary without any.
tokens.append(tokens[0] + tokens[1])
tokens += [f"<unused{i}>" for i in range(VOCAB - len(tokens))]
types = [gguf.TokenType.NORMAL] * VOCAB
for special in (151643, 151645):
    tokens[special] = "<|endoftext|>" if special == 151643 else "<|im_end|>"
    types[special] = gguf.TokenType.CONTROL
writer.add_tokenizer_model("gpt2")
writer.add_tokenizer_pre("qwen2")
writer.add_token_list(tokens)
writer.add_token_types(types)
writer.add_token_merges([f"{tokens[0]} {tokens[1]}"])
writer.add_bos_token_id(151643)
writer.add_eos_token_id(151645)
writer.add_add_bos_token(False)

Q4_0 = gguf.GGMLQuantizationType.Q4_0
ones = np.ones(HIDDEN, dtype=np.float32)
writer.add_tensor("token_embd.weight", q4_0(VOCAB, HIDDEN), raw_dtype=Q4_0)
writer.add_tensor("output_norm.weight", ones)
for layer in range(LAYERS):
    p = f"blk.{layer}."
    writer.add_tensor(p + "attn_norm.weight", ones)
    writer.add_tensor(p + "ffn_norm.weight", ones)
    for name, rows, cols in (("attn_q", HEADS * HEAD_DIM, HIDDEN),
                             ("attn_k", KV_HEADS * HEAD_DIM, HIDDEN),
                             ("attn_v", KV_HEADS * HEAD_DIM, HIDDEN),
                             ("attn_output", HIDDEN, HEADS * HEAD_DIM),
                             ("ffn_gate", INTERMEDIATE, HIDDEN),
                             ("ffn_up", INTERMEDIATE, HIDDEN),
                             ("ffn_down", HIDDEN, INTERMEDIATE)):
        writer.add_tensor(p + name + ".weight", q4_0(rows, cols), raw_dtype=Q4_0)
        if name in ("attn_q", "attn_k", "attn_v"):
            bias = (rng.random(rows, dtype=np.float32) * 0.2 - 0.1).astype(np.float32)
            writer.add_tensor(p + name + ".bias", bias)

partial = output.with_suffix(".part")
writer.path = partial
writer.write_header_to_file(path=partial)
writer.write_kv_data_to_file()
writer.write_tensors_to_file()
writer.close()
partial.rename(output)
