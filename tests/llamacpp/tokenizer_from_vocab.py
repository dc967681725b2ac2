#!/usr/bin/env python3
"""Writes the vocabulary of a llama.cpp vocabulary GGUF (Gemma's: pieces, merges,
byte fallback) as a tokenizer.json in the form Hugging Face saves Gemma's:
BPE with byte fallback, spaces replaced by "\u2581", control tokens added.

    tokenizer_from_vocab.py VOCAB.gguf OUT_DIR

Reads the GGUF's key/value section itself (gguf-py's reader takes a minute
over half a million strings).
"""
import json
import struct
import sys

SIZES = {0: 1, 1: 1, 2: 2, 3: 2, 4: 4, 5: 4, 6: 4, 7: 1, 10: 8, 11: 8, 12: 8}
FORMATS = {0: "B", 1: "b", 2: "H", 3: "h", 4: "I", 5: "i", 6: "f", 7: "?", 10: "Q", 11: "q", 12: "d"}
STRING, ARRAY = 8, 9
CONTROL, USER_DEFINED = 3, 4


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, fmt):
        value = struct.unpack_from("<" + fmt, self.data, self.at)[0]
        self.at += struct.calcsize("<" + fmt)
        return value

    def string(self):
        length = self.take("Q")
        text = self.data[self.at:self.at + length].decode("utf-8")
        self.at += length
        return text

    def value(self, kind):
        if kind == STRING:
            return self.string()
        if kind == ARRAY:
            item_kind, count = self.take("I"), self.take("Q")
            if item_kind == STRING:
                return [self.string() for _ in range(count)]
            values = struct.unpack_from(f"<{count}{FORMATS[item_kind]}", self.data, self.at)
            self.at += count * SIZES[item_kind]
            return list(values)
        return self.take(FORMATS[kind])


def read_metadata(path):
    with open(path, "rb") as f:
        reader = Reader(f.read())
    if reader.take("I") != 0x46554747:  # "GGUF"
        raise SystemExit("not a GGUF file")
    reader.take("I")  # version
    reader.take("Q")  # tensors
    fields = {}
    for _ in range(reader.take("Q")):
        key = reader.string()
        fields[key] = reader.value(reader.take("I"))
    return fields


def main(vocab_path, out_dir):
    fields = read_metadata(vocab_path)
    tokens = fields["tokenizer.ggml.tokens"]
    types = fields["tokenizer.ggml.token_type"]
    merges = [m.split(" ") for m in fields["tokenizer.ggml.merges"]]
    added = [{"id": i, "content": t, "single_word": False, "lstrip": False, "rstrip": False,
              "normalized": False, "special": types[i] == CONTROL}
             for i, t in enumerate(tokens) if types[i] in (CONTROL, USER_DEFINED)]
    document = {
        "version": "1.0",
        "added_tokens": added,
        "normalizer": {"type": "Replace", "pattern": {"String": " "}, "content": "\u2581"},
        "pre_tokenizer": None,
        "decoder": {"type": "Sequence", "decoders": [
            {"type": "Replace", "pattern": {"String": "\u2581"}, "content": " "},
            {"type": "ByteFallback"}, {"type": "Fuse"}]},
        "model": {"type": "BPE", "unk_token": "<unk>", "fuse_unk": True, "byte_fallback": True,
                  "ignore_merges": False, "vocab": {t: i for i, t in enumerate(tokens)},
                  "merges": merges},
    }
    with open(f"{out_dir}/tokenizer.json", "w", encoding="utf-8") as f:
        json.dump(document, f, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
