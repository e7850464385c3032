#!/usr/bin/python3
"""Writes a tiny model shaped like a SenseVoice recogniser, for tests.

It has the inputs, the output and the metadata the offline recognition library
reads from such a model, and always "recognises" the same sentence, by default
in Traditional characters (so that conversion to Simplified shows in the
result): its logits pick the four leading tags, then one token per frame, then
blanks.

usage: make_tiny_sensevoice.py OUT_DIR [--without-metadata] [--says SENTENCE]
writes OUT_DIR/model.int8.onnx and OUT_DIR/tokens.txt; --without-metadata
leaves out what the library needs to know about the model (it refuses such a
model by ending the process that loads it); --says sets the sentence, one token
per character
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FEATURE_DIM = 80 * 7  # fbank bins times the frames stacked by the model's input stage
MAX_FRAMES = 4000  # longer than 30 s of audio after stacking
TAGS = ["<blk>", "<|zh|>", "<|NEUTRAL|>", "<|Speech|>", "<|withitn|>"]


def main(out_dir, with_metadata, says):
    os.makedirs(out_dir, exist_ok=True)
    characters = sorted(set(says))
    vocabulary = TAGS + characters
    sentence = [1, 2, 3, 4] + [len(TAGS) + characters.index(c) for c in says]
    vocab = len(vocabulary)
    table = np.full((1, MAX_FRAMES, vocab), -10.0, dtype=np.float32)
    table[0, :, 0] = 10.0
    for frame, token in enumerate(sentence):
        table[0, frame, 0] = -10.0
        table[0, frame, token] = 10.0

    nodes = [
        helper.make_node("Shape", ["x"], ["x_shape"]),
        helper.make_node("Gather", ["x_shape", "one"], ["frames"], axis=0),
        helper.make_node("Add", ["frames", "four"], ["out_frames"]),
        helper.make_node("Slice", ["table", "zero", "out_frames", "one"], ["logits"]),
    ]
    initializers = [
        numpy_helper.from_array(table, "table"),
        numpy_helper.from_array(np.array([0], dtype=np.int64), "zero"),
        numpy_helper.from_array(np.array([1], dtype=np.int64), "one"),
        numpy_helper.from_array(np.array([4], dtype=np.int64), "four"),
    ]
    graph = helper.make_graph(
        nodes,
        "tiny_sense_voice",
        [
            helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, "T", FEATURE_DIM]),
            helper.make_tensor_value_info("x_length", TensorProto.INT32, [1]),
            helper.make_tensor_value_info("language", TensorProto.INT32, [1]),
            helper.make_tensor_value_info("text_norm", TensorProto.INT32, [1]),
        ],
        [helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, "T4", vocab])],
        initializers,
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    meta = {
        "vocab_size": str(vocab),
        "blank_id": "0",
        "lfr_window_size": "7",
        "lfr_window_shift": "6",
        "normalize_samples": "0",
        "with_itn": "14",
        "without_itn": "15",
        "lang_auto": "0",
        "lang_zh": "3",
        "lang_en": "4",
        "lang_ja": "11",
        "lang_ko": "12",
        "lang_yue": "7",
        "neg_mean": ",".join(["0"] * FEATURE_DIM),
        "inv_stddev": ",".join(["1"] * FEATURE_DIM),
        "comment": "tiny test model",
    }
    for key, value in meta.items() if with_metadata else []:
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = value
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(out_dir, "model.int8.onnx"))
    with open(os.path.join(out_dir, "tokens.txt"), "w", encoding="utf-8") as tokens:
        for index, token in enumerate(vocabulary):
            tokens.write(f"{token} {index}\n")


if __name__ == "__main__":
    options = sys.argv[2:]
    says = options[options.index("--says") + 1] if "--says" in options else "這是測試。"
    main(sys.argv[1], "--without-metadata" not in options, says)
