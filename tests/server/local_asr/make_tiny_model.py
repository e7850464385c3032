#!/usr/bin/python3
"""Writes a tiny model of one of the recogniser families the server loads, for tests.

Each has the inputs, the outputs and the metadata the offline recognition
library reads from a model of its family, and always "recognises" the same
sentence, by default in Traditional characters (so that conversion to
Simplified shows in the result): its outputs are a fixed table that picks the
sentence's tokens one by one, whatever the audio.

usage: make_tiny_model.py OUT_DIR [--family sensevoice|paraformer|whisper]
                          [--says SENTENCE] [--without-metadata]
writes the family's files into OUT_DIR (sensevoice, paraformer: model.int8.onnx
and tokens.txt; whisper: tiny-encoder.int8.onnx, tiny-decoder.int8.onnx and
tiny-tokens.txt); --says sets the sentence, one token per character;
--without-metadata leaves out what the library needs to know about the model
(it refuses such a model by ending the process that loads it)
"""
import base64
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FBANK_BINS = 80
LFR_FEATURE_DIM = FBANK_BINS * 7  # fbank bins times the frames stacked by the input stage
MAX_FRAMES = 4000  # longer than 30 s of audio after stacking


def tensor(name, shape, kind=TensorProto.FLOAT):
    return helper.make_tensor_value_info(name, kind, shape)


def constant(name, values, kind=np.int64):
    return numpy_helper.from_array(np.asarray(values, dtype=kind), name)


def save(graph, path, metadata):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    for key, value in metadata.items():
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = value
    onnx.checker.check_model(model)
    onnx.save(model, path)


def write_tokens(path, tokens, encode=lambda token: token):
    with open(path, "w", encoding="utf-8") as out:
        for index, token in enumerate(tokens):
            out.write(f"{encode(token)} {index}\n")


def logit_table(frames, vocab, picks, rest=None):
    """Per frame: the token `picks` names for it high, else `rest` (or nothing)."""
    table = np.full((1, frames, vocab), -10.0, dtype=np.float32)
    if rest is not None:
        table[0, :, rest] = 10.0
    for frame, token in enumerate(picks):
        if rest is not None:
            table[0, frame, rest] = -10.0
        table[0, frame, token] = 10.0
    return table


def lfr_metadata():
    return {
        "lfr_window_size": "7",
        "lfr_window_shift": "6",
        "neg_mean": ",".join(["0"] * LFR_FEATURE_DIM),
        "inv_stddev": ",".join(["1"] * LFR_FEATURE_DIM),
    }


def sensevoice(out_dir, says, with_metadata):
    """CTC over stacked frames: four leading tags, one token per frame, then blanks."""
    tags = ["<blk>", "<|zh|>", "<|NEUTRAL|>", "<|Speech|>", "<|withitn|>"]
    characters = sorted(set(says))
    tokens = tags + characters
    table = logit_table(MAX_FRAMES, len(tokens), [1, 2, 3, 4] + [len(tags) + characters.index(c) for c in says], 0)
    nodes = [
        helper.make_node("Shape", ["x"], ["x_shape"]),
        helper.make_node("Gather", ["x_shape", "one"], ["frames"], axis=0),
        helper.make_node("Add", ["frames", "four"], ["out_frames"]),
        helper.make_node("Slice", ["table", "zero", "out_frames", "one"], ["logits"]),
    ]
    graph = helper.make_graph(
        nodes,
        "tiny_sense_voice",
        [
            tensor("x", [1, "T", LFR_FEATURE_DIM]),
            tensor("x_length", [1], TensorProto.INT32),
            tensor("language", [1], TensorProto.INT32),
            tensor("text_norm", [1], TensorProto.INT32),
        ],
        [tensor("logits", [1, "T4", len(tokens)])],
        [numpy_helper.from_array(table, "table"), constant("zero", [0]), constant("one", [1]), constant("four", [4])],
    )
    metadata = {
        "vocab_size": str(len(tokens)),
        "blank_id": "0",
        "normalize_samples": "0",
        "with_itn": "14",
        "without_itn": "15",
        "lang_auto": "0",
        "lang_zh": "3",
        "lang_en": "4",
        "lang_ja": "11",
        "lang_ko": "12",
        "lang_yue": "7",
        "comment": "tiny test model",
        **lfr_metadata(),
    }
    save(graph, os.path.join(out_dir, "model.int8.onnx"), metadata if with_metadata else {})
    write_tokens(os.path.join(out_dir, "tokens.txt"), tokens)


def paraformer(out_dir, says, with_metadata):
    """Non-autoregressive: one row of logits per output token, and their count."""
    specials = ["<blank>", "<s>", "</s>"]
    characters = sorted(set(says))
    tokens = specials + characters
    table = logit_table(len(says), len(tokens), [len(specials) + characters.index(c) for c in says])
    graph = helper.make_graph(
        [
            helper.make_node("Identity", ["table"], ["logits"]),
            helper.make_node("Identity", ["count"], ["token_num"]),
        ],
        "tiny_paraformer",
        [tensor("speech", [1, "T", LFR_FEATURE_DIM]), tensor("speech_lengths", [1], TensorProto.INT32)],
        [tensor("logits", [1, len(says), len(tokens)]), tensor("token_num", [1], TensorProto.INT64)],
        [numpy_helper.from_array(table, "table"), constant("count", [len(says)])],
    )
    metadata = {"vocab_size": str(len(tokens)), **lfr_metadata()}
    save(graph, os.path.join(out_dir, "model.int8.onnx"), metadata if with_metadata else {})
    write_tokens(os.path.join(out_dir, "tokens.txt"), tokens)


def whisper(out_dir, says, with_metadata):
    """Encoder and decoder with caches: the decoder's logits at each position
    of the token sequence (start-of-transcript tokens first) pick the next one."""
    layers, text_ctx, state, audio_ctx = 1, 64, 8, 16
    characters = sorted(set(says))
    count = len(characters)
    eot, sot, zh, en, translate, transcribe, sot_prev, sot_lm, no_speech, no_timestamps = range(count, count + 10)
    vocab = count + 10
    sequence = [sot, zh, transcribe, no_timestamps] + [characters.index(c) for c in says] + [eot]
    table = logit_table(text_ctx, vocab, sequence[1:])
    table[0, len(sequence) - 1 :, eot] = 10.0
    table[0, 0, zh] = 10.0  # language detection reads the first position

    cache = [layers, 1, text_ctx, state]
    cross = [layers, 1, audio_ctx, state]
    zeros = np.zeros(cross, dtype=np.float32)
    encoder = helper.make_graph(
        [
            helper.make_node("Identity", ["k"], ["n_layer_cross_k"]),
            helper.make_node("Identity", ["v"], ["n_layer_cross_v"]),
        ],
        "tiny_whisper_encoder",
        [tensor("mel", [1, FBANK_BINS, "T"])],
        [tensor("n_layer_cross_k", cross), tensor("n_layer_cross_v", cross)],
        [numpy_helper.from_array(zeros, "k"), numpy_helper.from_array(zeros, "v")],
    )
    metadata = {
        "model_type": "tiny",
        "n_mels": str(FBANK_BINS),
        "n_audio_ctx": str(audio_ctx),
        "n_audio_state": str(state),
        "n_audio_head": "1",
        "n_audio_layer": str(layers),
        "n_vocab": str(vocab),
        "n_text_ctx": str(text_ctx),
        "n_text_state": str(state),
        "n_text_head": "1",
        "n_text_layer": str(layers),
        "sot_sequence": f"{sot},{zh},{transcribe}",
        "all_language_tokens": f"{zh},{en}",
        "all_language_codes": "zh,en",
        "sot": str(sot),
        "sot_index": "0",
        "eot": str(eot),
        "blank_id": "0",
        "is_multilingual": "1",
        "no_speech": str(no_speech),
        "non_speech_tokens": "",
        "transcribe": str(transcribe),
        "translate": str(translate),
        "sot_prev": str(sot_prev),
        "sot_lm": str(sot_lm),
        "no_timestamps": str(no_timestamps),
    }
    save(encoder, os.path.join(out_dir, "tiny-encoder.int8.onnx"), metadata if with_metadata else {})

    decoder = helper.make_graph(
        [
            helper.make_node("Shape", ["tokens"], ["tokens_shape"]),
            helper.make_node("Gather", ["tokens_shape", "one"], ["count"], axis=0),
            helper.make_node("Add", ["offset", "count"], ["end"]),
            helper.make_node("Slice", ["table", "offset", "end", "one"], ["logits"]),
            helper.make_node("Identity", ["in_n_layer_self_k_cache"], ["out_n_layer_self_k_cache"]),
            helper.make_node("Identity", ["in_n_layer_self_v_cache"], ["out_n_layer_self_v_cache"]),
        ],
        "tiny_whisper_decoder",
        [
            tensor("tokens", [1, "n"], TensorProto.INT64),
            tensor("in_n_layer_self_k_cache", cache),
            tensor("in_n_layer_self_v_cache", cache),
            tensor("n_layer_cross_k", cross),
            tensor("n_layer_cross_v", cross),
            tensor("offset", [1], TensorProto.INT64),
        ],
        [
            tensor("logits", [1, "n", vocab]),
            tensor("out_n_layer_self_k_cache", cache),
            tensor("out_n_layer_self_v_cache", cache),
        ],
        [numpy_helper.from_array(table, "table"), constant("one", [1])],
    )
    save(decoder, os.path.join(out_dir, "tiny-decoder.int8.onnx"), {})
    # Byte-level tokens, written in base64 as the family's tokens file has them.
    write_tokens(
        os.path.join(out_dir, "tiny-tokens.txt"),
        characters,
        lambda token: base64.b64encode(token.encode("utf-8")).decode("ascii"),
    )


def option(options, name, default):
    return options[options.index(name) + 1] if name in options else default


if __name__ == "__main__":
    out_dir, options = sys.argv[1], sys.argv[2:]
    os.makedirs(out_dir, exist_ok=True)
    writers = {"sensevoice": sensevoice, "paraformer": paraformer, "whisper": whisper}
    writers[option(options, "--family", "sensevoice")](
        out_dir, option(options, "--says", "這是測試。"), "--without-metadata" not in options
    )
