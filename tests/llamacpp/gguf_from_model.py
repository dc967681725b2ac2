#!/usr/bin/env python3
"""Writes a model folder as the tests write it (config.json and group-quantised
safetensors) as a GGUF file of its dequantised weights in F32, so that llama.cpp
runs the very same model.

    gguf_from_model.py MODEL_DIR OUT.gguf [--without FEATURE]

FEATURE (rope-scaling, attention-softcap, final-softcap) writes the model as a
converter that forgot it would: the tests check that this changes the logits
by far more than their tolerance.

Needs numpy and the gguf-py package of llama.cpp (on PYTHONPATH).
"""
import argparse
import json
import math
import struct

import numpy as np
import gguf


def read_safetensors(path):
    with open(path, "rb") as f:
        size = struct.unpack("<Q", f.read(8))[0]
        header = json.loads(f.read(size))
        data = f.read()
    tensors = {}
    for name, info in header.items():
        if name == "__metadata__":
            continue
        begin, end = info["data_offsets"]
        raw = data[begin:end]
        dtype = info["dtype"]
        if dtype == "F32":
            array = np.frombuffer(raw, np.float32)
        elif dtype == "F16":
            array = np.frombuffer(raw, np.float16).astype(np.float32)
        elif dtype == "BF16":
            array = (np.frombuffer(raw, np.uint16).astype(np.uint32) << 16).view(np.float32)
        elif dtype == "U32":
            array = np.frombuffer(raw, np.uint32)
        else:
            raise SystemExit(f"unsupported dtype {dtype} of {name}")
        tensors[name] = array.reshape(info["shape"])
    return tensors


class Weights:
    def __init__(self, tensors, quantization):
        self.tensors = tensors
        self.bits = quantization.get("bits", 4)
        self.group = quantization.get("group_size", 64)

    def has(self, name):
        return name in self.tensors

    def vector(self, name):
        return self.tensors[name].astype(np.float32)

    # w = scale * q + bias per group, codes packed lowest bits first.
    def matrix(self, path):
        w = self.tensors[path + ".weight"]
        if w.dtype != np.uint32:
            return w.astype(np.float32)
        scales = self.tensors[path + ".scales"].astype(np.float32)
        biases = self.tensors[path + ".biases"].astype(np.float32)
        rows, words = w.shape
        per_word = 32 // self.bits
        shifts = np.arange(per_word, dtype=np.uint32) * self.bits
        codes = (w[:, :, None] >> shifts) & ((1 << self.bits) - 1)
        cols = words * per_word
        codes = codes.reshape(rows, cols // self.group, self.group).astype(np.float32)
        return (codes * scales[:, :, None] + biases[:, :, None]).reshape(rows, cols)


# llama.cpp rotates llama's q/k pairs interleaved; HF's are half-split.
def permute_rows(w, heads):
    return w.reshape(heads, 2, w.shape[0] // heads // 2, *w.shape[1:]).swapaxes(1, 2).reshape(w.shape)


# Llama 3's frequency-dependent RoPE scaling as llama.cpp takes it: a divisor
# per rotated pair (the rope_freqs tensor).
def llama3_rope_factors(scaling, theta, dim):
    freqs = 1.0 / (np.float32(theta) ** (np.arange(0, dim, 2, dtype=np.float32) / np.float32(dim)))
    factor = scaling["factor"]
    low, high = scaling.get("low_freq_factor", 1.0), scaling.get("high_freq_factor", 4.0)
    original = scaling.get("original_max_position_embeddings", 8192)
    factors = []
    for freq in freqs:
        wavelength = 2 * math.pi / freq
        if wavelength < original / high:
            factors.append(1.0)
        elif wavelength > original / low:
            factors.append(factor)
        else:
            smooth = (original / wavelength - low) / (high - low)
            factors.append(1 / ((1 - smooth) / factor + smooth))
    return np.array(factors, dtype=np.float32)


def main(model_dir, out_path, without):
    config = json.load(open(f"{model_dir}/config.json"))
    text = config.get("text_config", config)
    model_type = config["model_type"]
    arch = {"llama": "llama", "qwen2": "qwen2", "gemma2": "gemma2", "gemma3": "gemma3",
            "gemma3_text": "gemma3", "gemma4": "gemma4", "gemma4_text": "gemma4"}[model_type]
    weights = Weights(read_safetensors(f"{model_dir}/model.safetensors"), config.get("quantization", {}))
    prefix = "language_model.model." if weights.has("language_model.model.embed_tokens.weight") else "model."
    gemma = arch.startswith("gemma")
    layers = text["num_hidden_layers"]
    hidden = text["hidden_size"]
    heads = text["num_attention_heads"]
    kv_heads = text.get("num_key_value_heads", heads)
    head_dim = text.get("head_dim", hidden // heads)
    vocab = text.get("vocab_size", config.get("vocab_size"))

    writer = gguf.GGUFWriter(out_path, arch)
    writer.add_block_count(layers)
    writer.add_context_length(text.get("max_position_embeddings", 512))
    writer.add_embedding_length(hidden)
    writer.add_head_count(heads)
    writer.add_head_count_kv(kv_heads)
    writer.add_layer_norm_rms_eps(text.get("rms_norm_eps", 1e-6))
    writer.add_file_type(gguf.LlamaFileType.ALL_F32)
    writer.add_vocab_size(vocab)

    # A SentencePiece vocabulary of the model's size: the token ids are fed directly.
    tokens, types = [], []
    for i in range(vocab):
        if i == 0:
            tokens.append("<unk>"); types.append(gguf.TokenType.UNKNOWN)
        elif i in (1, 2):
            tokens.append(["<s>", "</s>"][i - 1]); types.append(gguf.TokenType.CONTROL)
        elif i < 259:
            tokens.append(f"<0x{i - 3:02X}>"); types.append(gguf.TokenType.BYTE)
        else:
            tokens.append(f"piece{i}"); types.append(gguf.TokenType.NORMAL)
    writer.add_tokenizer_model("llama")
    writer.add_token_list(tokens)
    writer.add_token_scores([0.0] * vocab)
    writer.add_token_types(types)
    writer.add_bos_token_id(1)
    writer.add_eos_token_id(2)

    def norm(name):
        # Gemma 2 and 3 keep the gain less one; llama.cpp wants the gain.
        values = weights.vector(name)
        return values + 1 if arch in ("gemma2", "gemma3") else values

    sliding = []
    if gemma:
        types_ = text.get("layer_types")
        if types_:
            sliding = [t == "sliding_attention" for t in types_]
        elif arch == "gemma2":
            sliding = [i % 2 == 0 for i in range(layers)]
        else:
            sliding = [(i + 1) % text.get("sliding_window_pattern", 6) != 0 for i in range(layers)]
        writer.add_sliding_window(text["sliding_window"])
        writer.add_sliding_window_pattern(sliding)

    global_head_dim = text.get("global_head_dim", head_dim) if arch == "gemma4" else head_dim
    shared = text.get("num_kv_shared_layers", 0) if arch == "gemma4" else 0
    first_shared = layers - shared
    ff = [text["intermediate_size"] * (2 if text.get("use_double_wide_mlp") and i >= first_shared else 1)
          for i in range(layers)]
    writer.add_feed_forward_length(ff if arch == "gemma4" else ff[0])
    writer.add_key_length(global_head_dim)
    writer.add_value_length(global_head_dim)
    writer.add_rope_dimension_count(global_head_dim)

    if arch in ("llama", "qwen2"):
        writer.add_rope_freq_base(text.get("rope_theta", 10000.0))
        scaling = text.get("rope_scaling") or {}
        kind = scaling.get("rope_type", scaling.get("type"))
        if kind == "linear" and without != "rope-scaling":
            writer.add_rope_scaling_type(gguf.RopeScalingType.LINEAR)
            writer.add_rope_scaling_factor(scaling["factor"])
        if kind == "llama3" and arch == "llama" and without != "rope-scaling":
            writer.add_tensor("rope_freqs.weight",
                              llama3_rope_factors(scaling, text.get("rope_theta", 10000.0), head_dim))
    elif arch == "gemma2":
        writer.add_rope_freq_base(text.get("rope_theta", 10000.0))
        if without != "attention-softcap":
            writer.add_attn_logit_softcapping(text["attn_logit_softcapping"])
        if without != "final-softcap":
            writer.add_final_logit_softcapping(text["final_logit_softcapping"])
    elif arch == "gemma3":
        writer.add_rope_freq_base(text.get("rope_theta", 1e6))
        writer.add_rope_freq_base_swa(text.get("rope_local_base_freq", 1e4))
        scaling = text.get("rope_scaling")
        if scaling and scaling.get("rope_type") == "linear":
            writer.add_rope_scaling_type(gguf.RopeScalingType.LINEAR)
            writer.add_rope_scaling_factor(scaling["factor"])
    else:
        rope = text["rope_parameters"]
        writer.add_rope_freq_base(rope["full_attention"]["rope_theta"])
        writer.add_rope_freq_base_swa(rope["sliding_attention"]["rope_theta"])
        writer.add_key_length_swa(head_dim)
        writer.add_value_length_swa(head_dim)
        writer.add_rope_dimension_count_swa(head_dim)
        writer.add_shared_kv_layers(shared)
        writer.add_embedding_length_per_layer_input(text.get("hidden_size_per_layer_input", 0))
        writer.add_final_logit_softcapping(text.get("final_logit_softcapping", 30.0))
        # Proportional RoPE: pairs past the rotated ones get a huge divisor.
        rotated = int(global_head_dim * rope["full_attention"].get("partial_rotary_factor", 1.0) / 2)
        freqs = [1.0] * rotated + [1e30] * (global_head_dim // 2 - rotated)
        writer.add_tensor("rope_freqs.weight", np.array(freqs, dtype=np.float32))

    def add(name, array):
        writer.add_tensor(name, np.ascontiguousarray(array, dtype=np.float32))

    add("token_embd.weight", weights.matrix(prefix + "embed_tokens"))
    add("output_norm.weight", norm(prefix + "norm.weight"))
    if weights.has("lm_head.weight"):
        add("output.weight", weights.matrix("lm_head"))
    if arch == "gemma4" and weights.has(prefix + "embed_tokens_per_layer.weight"):
        add("per_layer_token_embd.weight", weights.matrix(prefix + "embed_tokens_per_layer"))
        add("per_layer_model_proj.weight", weights.matrix(prefix + "per_layer_model_projection"))
        add("per_layer_proj_norm.weight", weights.vector(prefix + "per_layer_projection_norm.weight"))

    for i in range(layers):
        p = f"{prefix}layers.{i}."
        b = f"blk.{i}."
        add(b + "attn_norm.weight", norm(p + "input_layernorm.weight"))
        q = weights.matrix(p + "self_attn.q_proj")
        k = weights.matrix(p + "self_attn.k_proj") if weights.has(p + "self_attn.k_proj.weight") else None
        if arch == "llama":
            q = permute_rows(q, heads)
            k = permute_rows(k, kv_heads)
        add(b + "attn_q.weight", q)
        for proj, count in (("q", heads), ("k", kv_heads), ("v", 0)):
            if weights.has(p + f"self_attn.{proj}_proj.bias"):
                bias = weights.vector(p + f"self_attn.{proj}_proj.bias")
                add(b + f"attn_{proj}.bias", permute_rows(bias, count) if arch == "llama" and count else bias)
        if weights.has(p + "self_attn.o_proj.bias"):
            add(b + "attn_output.bias", weights.vector(p + "self_attn.o_proj.bias"))
        if k is not None and i < first_shared:
            add(b + "attn_k.weight", k)
            add(b + "attn_v.weight", weights.matrix(p + "self_attn.v_proj"))
        add(b + "attn_output.weight", weights.matrix(p + "self_attn.o_proj"))
        add(b + "ffn_gate.weight", weights.matrix(p + "mlp.gate_proj"))
        add(b + "ffn_up.weight", weights.matrix(p + "mlp.up_proj"))
        add(b + "ffn_down.weight", weights.matrix(p + "mlp.down_proj"))
        if not gemma:
            add(b + "ffn_norm.weight", weights.vector(p + "post_attention_layernorm.weight"))
            continue
        add(b + "post_attention_norm.weight", norm(p + "post_attention_layernorm.weight"))
        add(b + "ffn_norm.weight", norm(p + "pre_feedforward_layernorm.weight"))
        add(b + "post_ffw_norm.weight", norm(p + "post_feedforward_layernorm.weight"))
        if weights.has(p + "self_attn.q_norm.weight"):
            add(b + "attn_q_norm.weight", norm(p + "self_attn.q_norm.weight"))
        if weights.has(p + "self_attn.k_norm.weight") and i < first_shared:
            add(b + "attn_k_norm.weight", norm(p + "self_attn.k_norm.weight"))
        if arch == "gemma4":
            if weights.has(p + "per_layer_input_gate.weight"):
                add(b + "inp_gate.weight", weights.matrix(p + "per_layer_input_gate"))
                add(b + "proj.weight", weights.matrix(p + "per_layer_projection"))
                add(b + "post_norm.weight", weights.vector(p + "post_per_layer_input_norm.weight"))
            if weights.has(p + "layer_scalar"):
                add(b + "layer_output_scale.weight", weights.vector(p + "layer_scalar"))

    writer.write_header_to_file()
    writer.write_kv_data_to_file()
    writer.write_tensors_to_file()
    writer.close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("model_dir")
    parser.add_argument("out")
    parser.add_argument("--without", choices=["rope-scaling", "attention-softcap", "final-softcap"])
    arguments = parser.parse_args()
    main(arguments.model_dir, arguments.out, arguments.without)
