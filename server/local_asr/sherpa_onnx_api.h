/*
 * Declares the C structures, opaque handles and function table through which OfflineModel and
 * VoiceActivityDetector drive the library. Each configuration nests one sub-structure per
 * recogniser family or detector model; the server fills the ones it loads and leaves the rest
 * zeroed. SherpaOnnxLibrary::load fills the function table. Callers then pass a configuration to a
 * Create function, feed samples, read results, and hand every returned object back to its matching
 * Destroy function.
 */
#pragma once

// The part of the offline recognition library's C interface that this server
// calls, declared here for exactly the version in kSherpaOnnxVersion (the
// library ships no headers). The structures are passed by pointer into the
// library, so their layout must match that version member for member; the
// library is loaded at run time (SherpaOnnxLibrary) and its version checked
// before any of them is used.
//
// Members this server never sets are kept (zeroed) for the layout only.

#include <cstdint>

extern "C" {

// OfflineModel sets kSampleRate and 80 features.
struct SherpaOnnxFeatureConfig {
    int32_t sample_rate;
    int32_t feature_dim;
};

struct SherpaOnnxHomophoneReplacerConfig {
    const char* dict_dir;
    const char* lexicon;
    const char* rule_fsts;
};

struct SherpaOnnxOfflineTransducerModelConfig {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};

// Filled for the paraformer family, with only the model path.
struct SherpaOnnxOfflineParaformerModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineNemoEncDecCtcModelConfig {
    const char* model;
};

// Filled for the whisper family; the two timestamp flags stay zero.
struct SherpaOnnxOfflineWhisperModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    const char* task;
    int32_t tail_paddings;
    int32_t enable_token_timestamps;
    int32_t enable_segment_timestamps;
};

struct SherpaOnnxOfflineCanaryModelConfig {
    const char* encoder;
    const char* decoder;
    const char* src_lang;
    const char* tgt_lang;
    int32_t use_pnc;
};

struct SherpaOnnxOfflineCohereTranscribeModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    int32_t use_punct;
    int32_t use_itn;
};

struct SherpaOnnxOfflineFireRedAsrModelConfig {
    const char* encoder;
    const char* decoder;
};

struct SherpaOnnxOfflineFireRedAsrCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineMoonshineModelConfig {
    const char* preprocessor;
    const char* encoder;
    const char* uncached_decoder;
    const char* cached_decoder;
    const char* merged_decoder;
};

struct SherpaOnnxOfflineTdnnModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineLMConfig {
    const char* model;
    float scale;
};

// Filled for the sensevoice family, with language "auto" and use_itn 1.
struct SherpaOnnxOfflineSenseVoiceModelConfig {
    const char* model;
    const char* language;
    int32_t use_itn;
};

struct SherpaOnnxOfflineDolphinModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineZipformerCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineWenetCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineOmnilingualAsrCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineFunASRNanoModelConfig {
    const char* encoder_adaptor;
    const char* llm;
    const char* embedding;
    const char* tokenizer;
    const char* system_prompt;
    const char* user_prompt;
    int32_t max_new_tokens;
    float temperature;
    float top_p;
    int32_t seed;
    const char* language;
    int32_t itn;
    const char* hotwords;
};

struct SherpaOnnxOfflineQwen3ASRModelConfig {
    const char* conv_frontend;
    const char* encoder;
    const char* decoder;
    const char* tokenizer;
    int32_t max_total_len;
    int32_t max_new_tokens;
    float temperature;
    float top_p;
    int32_t seed;
    const char* hotwords;
};

struct SherpaOnnxOfflineMedAsrCtcModelConfig {
    const char* model;
};

// Member order and types are the layout. Removing or reordering a member, even one the server
// leaves zero, shifts every later member, and the library would then read the wrong fields.
struct SherpaOnnxOfflineModelConfig {
    SherpaOnnxOfflineTransducerModelConfig transducer;
    SherpaOnnxOfflineParaformerModelConfig paraformer;
    SherpaOnnxOfflineNemoEncDecCtcModelConfig nemo_ctc;
    SherpaOnnxOfflineWhisperModelConfig whisper;
    SherpaOnnxOfflineTdnnModelConfig tdnn;
    // tokens, num_threads and provider are set for every family; the strings they point to live in
    // OfflineModel::load.
    const char* tokens;
    int32_t num_threads;
    int32_t debug;
    const char* provider;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    const char* telespeech_ctc;
    SherpaOnnxOfflineSenseVoiceModelConfig sense_voice;
    SherpaOnnxOfflineMoonshineModelConfig moonshine;
    SherpaOnnxOfflineFireRedAsrModelConfig fire_red_asr;
    SherpaOnnxOfflineDolphinModelConfig dolphin;
    SherpaOnnxOfflineZipformerCtcModelConfig zipformer_ctc;
    SherpaOnnxOfflineCanaryModelConfig canary;
    SherpaOnnxOfflineWenetCtcModelConfig wenet_ctc;
    SherpaOnnxOfflineOmnilingualAsrCtcModelConfig omnilingual;
    SherpaOnnxOfflineMedAsrCtcModelConfig medasr;
    SherpaOnnxOfflineFunASRNanoModelConfig funasr_nano;
    SherpaOnnxOfflineFireRedAsrCtcModelConfig fire_red_asr_ctc;
    SherpaOnnxOfflineQwen3ASRModelConfig qwen3_asr;
    SherpaOnnxOfflineCohereTranscribeModelConfig cohere_transcribe;
};

// Only feat_config, model_config and decoding_method are set; the language model, hotword, rule
// and homophone settings stay zero.
struct SherpaOnnxOfflineRecognizerConfig {
    SherpaOnnxFeatureConfig feat_config;
    SherpaOnnxOfflineModelConfig model_config;
    SherpaOnnxOfflineLMConfig lm_config;
    const char* decoding_method;
    int32_t max_active_paths;
    const char* hotwords_file;
    float hotwords_score;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    SherpaOnnxHomophoneReplacerConfig hr;
};

// Opaque: the library makes and frees these, and this code uses them only through pointers.
struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxOfflineStream;

// OfflineModel reads only text, after a null check; the whole result goes back through
// DestroyOfflineRecognizerResult.
struct SherpaOnnxOfflineRecognizerResult {
    const char* text;
    float* timestamps;
    int32_t count;
    const char* tokens;
    const char* const* tokens_arr;
    const char* json;
    const char* lang;
    const char* emotion;
    const char* event;
    float* durations;
    float* ys_log_probs;
    const float* segment_timestamps;
    const float* segment_durations;
    const char* segment_texts;
    const char* const* segment_texts_arr;
    int32_t segment_count;
};

// Set by VoiceActivityDetector: threshold 0.5, 0.3 s of silence, 0.25 s of minimum speech, a
// 512-sample window, and at most kMaxSpeechSeconds per stretch.
struct SherpaOnnxSileroVadModelConfig {
    const char* model;
    float threshold;
    float min_silence_duration;
    float min_speech_duration;
    int32_t window_size;
    float max_speech_duration;
};

// Never set; kept zeroed after the Silero settings.
struct SherpaOnnxTenVadModelConfig {
    const char* model;
    float threshold;
    float min_silence_duration;
    float min_speech_duration;
    int32_t window_size;
    float max_speech_duration;
};

// sample_rate is kSampleRate, with one thread on the cpu provider.
struct SherpaOnnxVadModelConfig {
    SherpaOnnxSileroVadModelConfig silero_vad;
    int32_t sample_rate;
    int32_t num_threads;
    const char* provider;
    int32_t debug;
    SherpaOnnxTenVadModelConfig ten_vad;
};

// VoiceActivityDetector keeps a segment only when n > 0 and start >= 0, and clips start + n to the
// length of the audio it was given.
struct SherpaOnnxSpeechSegment {
    int32_t start; // in samples from the first one given
    float* samples;
    int32_t n;
};

// Opaque detector; VoiceActivityDetector pools these and resets each one before reuse.
struct SherpaOnnxVoiceActivityDetector;

} // extern "C"

/// The version the declarations above were written for.
inline constexpr const char* kSherpaOnnxVersion = "1.13.4";

/// The library's functions that this server calls, resolved by name.
struct SherpaOnnxApi {
    // Resolved and called before any other function, so a mismatched version is refused before any
    // structure is passed.
    const char* (*GetVersionStr)();

    // Returns null when the model does not load; OfflineModel::load checks for this.
    const SherpaOnnxOfflineRecognizer* (*CreateOfflineRecognizer)(const SherpaOnnxOfflineRecognizerConfig*);
    void (*DestroyOfflineRecognizer)(const SherpaOnnxOfflineRecognizer*);
    const SherpaOnnxOfflineStream* (*CreateOfflineStream)(const SherpaOnnxOfflineRecognizer*);
    void (*DestroyOfflineStream)(const SherpaOnnxOfflineStream*);
    // The sample rate goes with every call; OfflineModel passes kSampleRate and caps n at
    // INT32_MAX.
    void (*AcceptWaveformOffline)(const SherpaOnnxOfflineStream*, int32_t sampleRate, const float* samples,
                                  int32_t n);
    void (*DecodeOfflineStream)(const SherpaOnnxOfflineRecognizer*, const SherpaOnnxOfflineStream*);
    const SherpaOnnxOfflineRecognizerResult* (*GetOfflineStreamResult)(const SherpaOnnxOfflineStream*);
    void (*DestroyOfflineRecognizerResult)(const SherpaOnnxOfflineRecognizerResult*);

    // VoiceActivityDetector::acquire passes bufferSeconds as kMaxSpeechSeconds + 10, which is 30
    // s, and treats null as a model that does not load.
    const SherpaOnnxVoiceActivityDetector* (*CreateVoiceActivityDetector)(const SherpaOnnxVadModelConfig*,
                                                                          float bufferSeconds);
    void (*DestroyVoiceActivityDetector)(const SherpaOnnxVoiceActivityDetector*);
    void (*VoiceActivityDetectorAcceptWaveform)(const SherpaOnnxVoiceActivityDetector*, const float* samples,
                                                int32_t n);
    // Polled until it returns non-zero, to drain the finished segments.
    int32_t (*VoiceActivityDetectorEmpty)(const SherpaOnnxVoiceActivityDetector*);
    // Non-zero while speech is under way, which lets a first-only scan stop before the stretch has
    // ended.
    int32_t (*VoiceActivityDetectorDetected)(const SherpaOnnxVoiceActivityDetector*);
    // Each segment from Front is freed with DestroySpeechSegment before Pop drops it from the
    // queue.
    const SherpaOnnxSpeechSegment* (*VoiceActivityDetectorFront)(const SherpaOnnxVoiceActivityDetector*);
    void (*DestroySpeechSegment)(const SherpaOnnxSpeechSegment*);
    void (*VoiceActivityDetectorPop)(const SherpaOnnxVoiceActivityDetector*);
    // Ends the stretch under way so that it can be collected.
    void (*VoiceActivityDetectorFlush)(const SherpaOnnxVoiceActivityDetector*);
    // Called on every detector before it goes back to the idle pool, so the next scan starts
    // without earlier audio.
    void (*VoiceActivityDetectorReset)(const SherpaOnnxVoiceActivityDetector*);
};
