#pragma once
// Writes syntactically valid ggml whisper model files filled with seeded random weights. They load
// in whisper.cpp and run through the whole decoding path; the text they produce is meaningless.
// Tests use the minimal shape, benchmarks the shapes of the published models.
#include <cstdint>
#include <string>

namespace kestu {

struct WhisperTestModelDims {
    // Defaults: the smallest values whisper.cpp accepts that still turn audio into text.
    // n_vocab >= 51865 makes the model multilingual (language tokens, "auto" detection).
    std::int32_t nVocab = 51865;
    std::int32_t nAudioCtx = 1;    // encoder positions (1500 in real models = 30 s)
    std::int32_t nAudioState = 1;  // also the text state: whisper.cpp needs both equal
    std::int32_t nAudioHead = 1;
    std::int32_t nAudioLayer = 1;  // 0 fails: a zero-sized KV cache cannot be allocated
    std::int32_t nTextCtx = 16;    // decoder positions (448 in real models); at most
                                   // nTextCtx/2 - 4 tokens per window, so 10 is the least that yields text
    std::int32_t nTextHead = 1;
    std::int32_t nTextLayer = 1;   // not 2: whisper.cpp treats 2 text layers as a distilled model
    std::int32_t nMels = 1;        // 80 in real models (128 for large-v3)
    std::int32_t ftype = 1;        // 1 = F16 matrices like the published files; 0 = all F32
    // Ordinary text tokens stored in the file; -1 stores all of them (50257 multilingual, 50256
    // English-only). The loader names the rest "[_extra_token_N]". Fewer than 221 leaves out
    // the " " token (id 220), which whisper.cpp needs.
    std::int32_t nTextTokens = -1;
    // Random decoders pick their tokens by chance and so fall back to sampling at higher
    // temperatures for a random number of steps: two runs do different amounts of work. A
    // settled decoder (the encoder stays random) always answers the first timestamp and then
    // the end of text, so every run of every caller does the same work: one encoder pass per
    // 30-second window and a few decoder steps.
    bool settledDecoder = false;
    // A text token (256 or above, below the end of text) that the decoder says once in every
    // 30-second window, then ends the window: whatever the audio, the language setting or the
    // encoder, every call yields text (whisperTestTokenText of it). The decoder's output then
    // follows its position alone, which needs nAudioState >= 4. Takes precedence over
    // settledDecoder.
    std::int32_t spokenToken = -1;

    // The dimensions of a published model ("tiny", "base", "small"); false for other names.
    static bool publishedShape(const std::string& name, WhisperTestModelDims& dims);
};

// The text a test model stores for a token id.
std::string whisperTestTokenText(std::int32_t id);

// Writes the model file. Returns false and sets `error` (when given) on failure.
bool writeWhisperTestModel(const std::string& path, const WhisperTestModelDims& dims,
                           std::uint32_t seed = 1234, std::string* error = nullptr);

} // namespace kestu
