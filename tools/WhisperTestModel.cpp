#include "WhisperTestModel.h"

#include "ggml.h"  // ggml_fp32_to_fp16

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

// File layout, as whisper.cpp's loader reads it:
//   uint32 magic 0x67676d6c ("ggml")
//   int32  n_vocab n_audio_ctx n_audio_state n_audio_head n_audio_layer
//          n_text_ctx n_text_state n_text_head n_text_layer n_mels ftype
//   int32  n_mel, n_fft (= 201), then float32[n_mel * n_fft] mel filters
//   int32  n_tokens, then n_tokens x (uint32 length, bytes); the loader makes up every id
//          from n_tokens on (end of text, start of transcript, languages, timestamps)
//   tensors up to the end of the file: int32 n_dims, int32 name length, int32 type (0 F32,
//          1 F16), int32 ne[n_dims] (innermost first), the name, the raw data

namespace kestu {

namespace {

constexpr std::uint32_t kMagic = 0x67676d6c;
constexpr std::int32_t kFftBins = 1 + 400 / 2;

class Writer {
public:
    Writer(const std::string& path, std::uint32_t seed)
        : m_out(path, std::ios::binary | std::ios::trunc)
        , m_rng(seed)
    {
    }

    bool ok() const { return static_cast<bool>(m_out); }

    template <typename T>
    void pod(const T& value) { m_out.write(reinterpret_cast<const char*>(&value), sizeof(T)); }

    void bytes(const std::string& s) { m_out.write(s.data(), static_cast<std::streamsize>(s.size())); }

    enum class Fill { noise, gain };  // normal(0, sd) or 1 + normal(0, sd) (layer-norm gains)
    using Adjust = std::function<void(std::vector<float>&)>;

    void tensor(const std::string& name, const std::vector<std::int32_t>& ne, bool f16, float sd,
                Fill fill = Fill::noise, const Adjust& adjust = {})
    {
        pod<std::int32_t>(static_cast<std::int32_t>(ne.size()));
        pod<std::int32_t>(static_cast<std::int32_t>(name.size()));
        pod<std::int32_t>(f16 ? 1 : 0);
        std::int64_t count = 1;
        for (std::int32_t d : ne) {
            pod<std::int32_t>(d);
            count *= d;
        }
        bytes(name);
        std::normal_distribution<float> dist(0.0f, sd);
        const float base = fill == Fill::gain ? 1.0f : 0.0f;
        std::vector<float> values(static_cast<std::size_t>(count));
        for (auto& v : values)
            v = base + dist(m_rng);
        if (adjust)
            adjust(values);
        if (f16) {
            std::vector<ggml_fp16_t> data(values.size());
            std::transform(values.begin(), values.end(), data.begin(), ggml_fp32_to_fp16);
            m_out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(ggml_fp16_t)));
        } else {
            m_out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
        }
    }

private:
    std::ofstream m_out;
    std::mt19937 m_rng;
};

// Triangular filters evenly spaced on the mel scale from 0 to 8 kHz.
std::vector<float> melFilters(int nMel)
{
    auto hzToMel = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
    auto melToHz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
    std::vector<double> edges(nMel + 2);
    for (int i = 0; i < nMel + 2; ++i)
        edges[i] = melToHz(hzToMel(8000.0) * i / (nMel + 1));
    std::vector<float> w(static_cast<std::size_t>(nMel) * kFftBins, 0.0f);
    for (int m = 0; m < nMel; ++m) {
        const double lo = edges[m], centre = edges[m + 1], hi = edges[m + 2];
        for (int k = 0; k < kFftBins; ++k) {
            const double f = k * 16000.0 / 400.0;
            const double t = std::min((f - lo) / (centre - lo), (hi - f) / (hi - centre));
            if (t > 0)
                w[static_cast<std::size_t>(m) * kFftBins + k] = static_cast<float>(t * 2.0 / (hi - lo));
        }
    }
    return w;
}

} // namespace

// Short printable token texts; id 220 is " " as in the real vocabulary.
std::string whisperTestTokenText(std::int32_t id)
{
    if (id == 220)
        return " ";
    if (id < 256)
        return std::string(1, static_cast<char>(id >= 33 && id <= 126 ? id : '?'));
    std::string s(id % 4 == 0 ? " " : "");
    s += static_cast<char>('a' + id % 26);
    s += static_cast<char>('a' + (id / 26) % 26);
    return s;
}

namespace {

WhisperTestModelDims published(std::int32_t state, std::int32_t heads, std::int32_t layers)
{
    WhisperTestModelDims d;
    d.nAudioCtx = 1500;
    d.nAudioState = state;
    d.nAudioHead = heads;
    d.nAudioLayer = layers;
    d.nTextCtx = 448;
    d.nTextHead = heads;
    d.nTextLayer = layers;
    d.nMels = 80;
    d.nTextTokens = -1;
    return d;
}

} // namespace

bool WhisperTestModelDims::publishedShape(const std::string& name, WhisperTestModelDims& dims)
{
    if (name == "tiny")
        dims = published(384, 6, 4);  // ~77 MB
    else if (name == "base")
        dims = published(512, 8, 6);  // ~148 MB
    else if (name == "small")
        dims = published(768, 12, 12);  // ~488 MB
    else
        return false;
    return true;
}

bool writeWhisperTestModel(const std::string& path, const WhisperTestModelDims& d, std::uint32_t seed,
                           std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (d.nAudioHead <= 0 || d.nTextHead <= 0 || d.nAudioState % d.nAudioHead != 0 || d.nAudioState % d.nTextHead != 0)
        return fail("the state size must be a multiple of the head count");
    if (d.nVocab < 51864)
        return fail("n_vocab below 51864 breaks the special-token layout");
    if (d.ftype != 0 && d.ftype != 1)
        return fail("only ftype 0 (F32) and 1 (F16) can be written");
    const bool speaks = d.spokenToken >= 0;
    if (speaks && (d.spokenToken < 256 || d.spokenToken >= 50256))
        return fail("the spoken token must be an ordinary text token from 256 on");
    if (speaks && d.nAudioState < 4)
        return fail("a decoder that speaks needs a state of 4 or more");

    Writer w(path, seed);
    if (!w.ok())
        return fail("cannot open " + path);

    w.pod<std::uint32_t>(kMagic);
    for (std::int32_t v : {d.nVocab, d.nAudioCtx, d.nAudioState, d.nAudioHead, d.nAudioLayer, d.nTextCtx,
                           d.nAudioState, d.nTextHead, d.nTextLayer, d.nMels, d.ftype})
        w.pod<std::int32_t>(v);

    w.pod<std::int32_t>(d.nMels);
    w.pod<std::int32_t>(kFftBins);
    for (float f : melFilters(d.nMels))
        w.pod<float>(f);

    const bool multilingual = d.nVocab >= 51865;
    const std::int32_t allText = multilingual ? 50257 : 50256;
    const std::int32_t nTokens = d.nTextTokens < 0 ? allText : std::min(d.nTextTokens, allText);
    w.pod<std::int32_t>(nTokens);
    for (std::int32_t i = 0; i < nTokens; ++i) {
        const std::string t = whisperTestTokenText(i);
        w.pod<std::uint32_t>(static_cast<std::uint32_t>(t.size()));
        w.bytes(t);
    }

    const bool f16 = d.ftype == 1;  // matrices and convolution kernels
    const std::int32_t n = d.nAudioState;
    const float sd = 0.1f;
    using Fill = Writer::Fill;

    w.tensor("encoder.positional_embedding", {n, d.nAudioCtx}, false, sd);
    w.tensor("encoder.conv1.weight", {3, d.nMels, n}, f16, sd);
    w.tensor("encoder.conv1.bias", {1, n}, false, sd);
    w.tensor("encoder.conv2.weight", {3, n, n}, f16, sd);
    w.tensor("encoder.conv2.bias", {1, n}, false, sd);
    w.tensor("encoder.ln_post.weight", {n}, false, sd, Fill::gain);
    w.tensor("encoder.ln_post.bias", {n}, false, sd);

    auto constant = [](float value) { return [value](std::vector<float>& v) { std::fill(v.begin(), v.end(), value); }; };
    // A mute block adds nothing to the residual stream: its output projections are zero.
    auto block = [&](const std::string& p, bool cross, bool mute = false) {
        const Writer::Adjust silence = mute ? Writer::Adjust(constant(0.0f)) : Writer::Adjust();
        w.tensor(p + "mlp_ln.weight", {n}, false, sd, Fill::gain);
        w.tensor(p + "mlp_ln.bias", {n}, false, sd);
        w.tensor(p + "mlp.0.weight", {n, 4 * n}, f16, sd);
        w.tensor(p + "mlp.0.bias", {4 * n}, false, sd);
        w.tensor(p + "mlp.2.weight", {4 * n, n}, f16, sd, Fill::noise, silence);
        w.tensor(p + "mlp.2.bias", {n}, false, sd, Fill::noise, silence);
        for (const std::string a : {"attn", "cross_attn"}) {
            if (a == "cross_attn" && !cross)
                continue;
            w.tensor(p + a + "_ln.weight", {n}, false, sd, Fill::gain);
            w.tensor(p + a + "_ln.bias", {n}, false, sd);
            w.tensor(p + a + ".query.weight", {n, n}, f16, sd);
            w.tensor(p + a + ".query.bias", {n}, false, sd);
            w.tensor(p + a + ".key.weight", {n, n}, f16, sd);  // keys have no bias
            w.tensor(p + a + ".value.weight", {n, n}, f16, sd);
            w.tensor(p + a + ".value.bias", {n}, false, sd);
            w.tensor(p + a + ".out.weight", {n, n}, f16, sd, Fill::noise, silence);
            w.tensor(p + a + ".out.bias", {n}, false, sd, Fill::noise, silence);
        }
    };
    for (int i = 0; i < d.nAudioLayer; ++i)
        block("encoder.blocks." + std::to_string(i) + ".", false);

    // A settled decoder: the final layer norm ignores its input (gain 0) and puts out one fixed
    // unit vector u, and the embeddings of the first timestamp and of the end of text are 20 u,
    // so their logits (20) dwarf all others (about 0.1 * 4.4 at most): the first timestamp is
    // taken where a timestamp must come, the end of text right after it.
    const std::int32_t endOfText = multilingual ? 50257 : 50256;
    const std::int32_t firstTimestamp = 50363 + (multilingual ? d.nVocab - 51864 : 0);
    const float unit = 1.0f / std::sqrt(float(n));
    auto settleEmbedding = [&](std::vector<float>& e) {
        for (std::int32_t token : {endOfText, firstTimestamp})
            std::fill_n(e.begin() + std::int64_t(token) * n, n, 20.0f * unit);
    };
    const bool settle = d.settledDecoder && !speaks;

    // A speaking decoder: its blocks are mute, so what reaches the final layer norm (gain 1, bias
    // 0) is the token embedding plus the position's, and the logits are that, normalised, times
    // each token's embedding. Positions up to the last of the start-of-transcript, language and
    // task prompt point along a = (1, -1, 0, 0, ...), the later ones along b = (0, 0, 1, -1, ...),
    // at 100 times the length of the embeddings of the spoken token (10 a) and of the end of text
    // (10 b): the first token sampled is the spoken one (logit about 28, all others below 1 and
    // the timestamps together about 7.3), and the next the end of text, whatever came before.
    auto direction = [&](int which, float length) {
        std::vector<float> v(static_cast<std::size_t>(n), 0.0f);
        v[2 * which] = length;
        v[2 * which + 1] = -length;
        return v;
    };
    auto speakPositions = [&](std::vector<float>& e) {
        for (std::int32_t position = 0; position < d.nTextCtx; ++position) {
            const std::vector<float> v = direction(position <= 2 ? 0 : 1, 100.0f);
            std::copy(v.begin(), v.end(), e.begin() + std::int64_t(position) * n);
        }
    };
    auto speakEmbedding = [&](std::vector<float>& e) {
        for (const auto& [token, which] : {std::pair {d.spokenToken, 0}, std::pair {endOfText, 1}}) {
            const std::vector<float> v = direction(which, 10.0f);
            std::copy(v.begin(), v.end(), e.begin() + std::int64_t(token) * n);
        }
    };

    w.tensor("decoder.positional_embedding", {n, d.nTextCtx}, false, sd, Fill::noise,
             speaks ? Writer::Adjust(speakPositions) : Writer::Adjust());
    w.tensor("decoder.token_embedding.weight", {n, d.nVocab}, f16, sd, Fill::noise,
             speaks ? Writer::Adjust(speakEmbedding) : settle ? Writer::Adjust(settleEmbedding) : Writer::Adjust());
    w.tensor("decoder.ln.weight", {n}, false, sd, Fill::gain,
             speaks ? Writer::Adjust(constant(1.0f)) : settle ? Writer::Adjust(constant(0.0f)) : Writer::Adjust());
    w.tensor("decoder.ln.bias", {n}, false, sd, Fill::noise,
             speaks ? Writer::Adjust(constant(0.0f)) : settle ? Writer::Adjust(constant(unit)) : Writer::Adjust());
    for (int i = 0; i < d.nTextLayer; ++i)
        block("decoder.blocks." + std::to_string(i) + ".", true, speaks);

    if (!w.ok())
        return fail("write error on " + path);
    return true;
}

} // namespace kestu
