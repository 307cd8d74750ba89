/*
 * Checks a ggml model file in one forward pass, without loading its weights. Everything is read
 * through a bounds-checked reader, and the header is limited first because the table of expected
 * tensors is built from its numbers. Each tensor record is then looked up in that table, compared
 * and marked as seen, and a last walk over the table finds those that never came. Weight data is
 * skipped, so its values are not examined. A fault in the content ends in modelDamaged, a failing
 * read or seek in FileError.
 */
#include "platform/whisper/WhisperModelFile.h"

#include "core/FileError.h"
#include "core/FileIO.h"
#include "platform/whisper/SpeechEngineError.h"

#include <QFile>

#include "ggml.h"
#include "whisper.h"

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kestu {

namespace {

constexpr std::uint32_t kMagic = 0x67676d6c;  // "ggml"
// 201, the number of distinct frequency bins of a 400-sample transform of real input.
constexpr std::int32_t kFftBins = 1 + 400 / 2;
// The ids whisper.cpp gives the special tokens need at least this vocabulary (English-only
// models); multilingual ones add one id per language, and whisper.cpp names 100 at most.
constexpr std::int32_t kMinVocab = 51864;
constexpr std::int32_t kMaxTokenLength = 4096;
// Limits the string allocated for a tensor name before its bytes are read.
constexpr std::int32_t kMaxNameLength = 256;
// Bounds far above every published model, so that sizes computed from a header cannot overflow.
constexpr std::int32_t kMaxDim = 1 << 16;
// Also limits the size of the expected tensor table, which grows with every layer.
constexpr std::int32_t kMaxLayers = 1024;

[[noreturn]] void damaged(const QString& path, const QString& why)
{
    throw SpeechEngineError(SpeechEngineError::Code::modelDamaged, path + QStringLiteral(": ") + why);
}

// Sequential reader that compares each length with what is left of the file before moving. The
// size is taken once, at construction, and the QFile is held by reference, so it must outlive the
// reader. Lengths must not be negative: the comparison with remaining() would let them through.
class Reader {
public:
    Reader(QFile& file, const QString& path)
        : m_file(file)
        , m_path(path)
        , m_size(file.size())
    {
    }

    qint64 position() const { return m_file.pos(); }
    bool atEnd() const { return m_file.pos() == m_size; }
    qint64 remaining() const { return m_size - m_file.pos(); }

    // Copies raw bytes in the machine's own byte order, so T must be a plain number type. `what`
    // only names the part of the file for the error message.
    template <typename T>
    T pod(const char* what)
    {
        T value {};
        bytes(reinterpret_cast<char*>(&value), sizeof(T), what);
        return value;
    }

    void bytes(char* out, qint64 n, const char* what)
    {
        if (n > remaining())
            damaged(m_path, QStringLiteral("the file ends inside %1").arg(QLatin1String(what)));
        // The length was within the file, so a short read is an input error and not a damaged
        // model.
        if (m_file.read(out, n) != n)
            throw FileError(FileError::Code::cannotRead, m_path, m_file.errorString());
    }

    void skip(qint64 n, const char* what)
    {
        // QFile::seek() accepts positions past the end, so without this test a file cut off inside
        // skipped data would go unnoticed.
        if (n > remaining())
            damaged(m_path, QStringLiteral("the file ends inside %1").arg(QLatin1String(what)));
        if (!m_file.seek(m_file.pos() + n))
            throw FileError(FileError::Code::cannotRead, m_path, m_file.errorString());
    }

private:
    QFile& m_file;
    QString m_path;
    qint64 m_size;
};

// The weight type of a model file type whisper.cpp can load (quantisation version removed);
// GGML_TYPE_COUNT for the others, including all-F32 files, whose F32 convolution kernels
// abort the encoder.
ggml_type weightType(std::int32_t ftype)
{
    switch (ftype) {
    case GGML_FTYPE_MOSTLY_F16:
    case GGML_FTYPE_MOSTLY_Q4_0:
    case GGML_FTYPE_MOSTLY_Q4_1:
    case GGML_FTYPE_MOSTLY_Q8_0:
    case GGML_FTYPE_MOSTLY_Q5_0:
    case GGML_FTYPE_MOSTLY_Q5_1:
    case GGML_FTYPE_MOSTLY_Q2_K:
    case GGML_FTYPE_MOSTLY_Q3_K:
    case GGML_FTYPE_MOSTLY_Q4_K:
    case GGML_FTYPE_MOSTLY_Q5_K:
    case GGML_FTYPE_MOSTLY_Q6_K:
        return ggml_ftype_to_ggml_type(static_cast<ggml_ftype>(ftype));
    default:
        return GGML_TYPE_COUNT;
    }
}

// Sizes are in ggml's order, innermost first, with 1 for unused dimensions. validate() sets `seen`
// when the tensor's record turns up.
struct ExpectedTensor {
    std::array<std::int64_t, 3> ne;
    ggml_type type;
    bool seen = false;
};

// Every tensor whisper.cpp creates for these dimensions, with its shape and type.
std::map<std::string, ExpectedTensor> expectedTensors(const WhisperModelFile::Header& h, ggml_type wtype)
{
    const ggml_type vtype = GGML_TYPE_F16;  // convolution kernels of every accepted file type
    const ggml_type f32 = GGML_TYPE_F32;
    // One width serves encoder and decoder, because checkHeader() has already refused a file whose
    // two state sizes differ.
    const std::int64_t n = h.nAudioState;
    std::map<std::string, ExpectedTensor> t;
    auto add = [&](const std::string& name, std::array<std::int64_t, 3> ne, ggml_type type) {
        t[name] = ExpectedTensor {ne, type};
    };
    add("encoder.positional_embedding", {n, h.nAudioCtx, 1}, f32);
    add("encoder.conv1.weight", {3, h.nMels, n}, vtype);
    add("encoder.conv1.bias", {1, n, 1}, f32);
    add("encoder.conv2.weight", {3, n, n}, vtype);
    add("encoder.conv2.bias", {1, n, 1}, f32);
    add("encoder.ln_post.weight", {n, 1, 1}, f32);
    add("encoder.ln_post.bias", {n, 1, 1}, f32);
    // Adds one layer's tensors under the prefix `p`: 15 for an encoder layer, 24 for a decoder
    // layer, whose cross attention brings 9 more. The mlp pair widens the state four times and
    // narrows it again, for example 384 to 1536 and back.
    auto block = [&](const std::string& p, bool cross) {
        add(p + "mlp_ln.weight", {n, 1, 1}, f32);
        add(p + "mlp_ln.bias", {n, 1, 1}, f32);
        add(p + "mlp.0.weight", {n, 4 * n, 1}, wtype);
        add(p + "mlp.0.bias", {4 * n, 1, 1}, f32);
        add(p + "mlp.2.weight", {4 * n, n, 1}, wtype);
        add(p + "mlp.2.bias", {n, 1, 1}, f32);
        for (const std::string a : {"attn", "cross_attn"}) {
            if (a == "cross_attn" && !cross)
                continue;
            add(p + a + "_ln.weight", {n, 1, 1}, f32);
            add(p + a + "_ln.bias", {n, 1, 1}, f32);
            add(p + a + ".query.weight", {n, n, 1}, wtype);
            add(p + a + ".query.bias", {n, 1, 1}, f32);
            // The key has no bias entry, so a file that carries one is refused as having an
            // unexpected tensor.
            add(p + a + ".key.weight", {n, n, 1}, wtype);
            add(p + a + ".value.weight", {n, n, 1}, wtype);
            add(p + a + ".value.bias", {n, 1, 1}, f32);
            add(p + a + ".out.weight", {n, n, 1}, wtype);
            add(p + a + ".out.bias", {n, 1, 1}, f32);
        }
    };
    for (int i = 0; i < h.nAudioLayer; ++i)
        block("encoder.blocks." + std::to_string(i) + ".", false);
    add("decoder.positional_embedding", {n, h.nTextCtx, 1}, f32);
    add("decoder.token_embedding.weight", {n, h.nVocab, 1}, wtype);
    add("decoder.ln.weight", {n, 1, 1}, f32);
    add("decoder.ln.bias", {n, 1, 1}, f32);
    for (int i = 0; i < h.nTextLayer; ++i)
        block("decoder.blocks." + std::to_string(i) + ".", true);
    // With 4 encoder and 4 decoder layers the table has 11 + 4 * 15 + 4 * 24 = 167 entries.
    return t;
}

void checkHeader(const WhisperModelFile::Header& h, const QString& path)
{
    // Zero is refused as well as negative values, which also keeps the head counts usable as
    // divisors below.
    auto inRange = [](std::int32_t v, std::int32_t max) { return v > 0 && v <= max; };
    if (!inRange(h.nAudioCtx, kMaxDim) || !inRange(h.nAudioState, kMaxDim) || !inRange(h.nAudioHead, kMaxDim)
        || !inRange(h.nAudioLayer, kMaxLayers) || !inRange(h.nTextCtx, kMaxDim) || !inRange(h.nTextState, kMaxDim)
        || !inRange(h.nTextHead, kMaxDim) || !inRange(h.nTextLayer, kMaxLayers) || !inRange(h.nMels, kMaxDim))
        damaged(path, QStringLiteral("a model dimension is out of range"));
    if (h.nTextState != h.nAudioState)
        damaged(path, QStringLiteral("the text and audio state sizes differ"));
    // Each head takes an equal part of the state: 384 with 6 heads gives 64 each, while 384 with 7
    // is refused.
    if (h.nAudioState % h.nAudioHead != 0 || h.nTextState % h.nTextHead != 0)
        damaged(path, QStringLiteral("the state size is not a multiple of the head count"));
    // Language ids start at 0, so the highest id plus one is their count; with 100 languages the
    // limit is 51765 + 1 + 100 = 51866.
    const std::int32_t maxVocab = 51765 + 1 + (whisper_lang_max_id() + 1);
    if (h.nVocab < kMinVocab || h.nVocab > maxVocab)
        damaged(path, QStringLiteral("vocabulary size %1 is outside %2 to %3").arg(h.nVocab).arg(kMinVocab).arg(maxVocab));
    // The quantisation version is stored in the multiples of the factor: with a factor of 1000,
    // 2007 means version 2 of type 7. Negative values are refused before the remainder is taken.
    if (h.ftype < 0 || weightType(h.ftype % GGML_QNT_VERSION_FACTOR) == GGML_TYPE_COUNT)
        damaged(path, QStringLiteral("unsupported weight type %1").arg(h.ftype));
}

} // namespace

WhisperModelFile::Header WhisperModelFile::validate(const QString& path)
{
    QFile file;
    FileIO::openForReading(file, path);
    Reader in(file, path);

    // An empty or very short file fails inside pod(), as ending in the header, before the
    // comparison.
    if (in.pod<std::uint32_t>("the header") != kMagic)
        damaged(path, QStringLiteral("not a ggml model file"));
    Header h;
    // The list follows the order of the fields in the file, so reordering it would put numbers
    // into the wrong fields.
    for (std::int32_t* field : {&h.nVocab, &h.nAudioCtx, &h.nAudioState, &h.nAudioHead, &h.nAudioLayer, &h.nTextCtx,
                                &h.nTextState, &h.nTextHead, &h.nTextLayer, &h.nMels, &h.ftype})
        *field = in.pod<std::int32_t>("the header");
    // Must come before anything computed from the header, such as the tensor table and its layer
    // loops.
    checkHeader(h, path);

    // Mel filters: whisper.cpp reads them with the stride of its own transform size.
    const auto nMel = in.pod<std::int32_t>("the mel filters");
    const auto nFft = in.pod<std::int32_t>("the mel filters");
    if (nMel != h.nMels || nFft != kFftBins)
        damaged(path, QStringLiteral("the mel filters do not match the model"));
    // For 80 mel bands this passes over 80 * 201 * 4 = 64320 bytes. Both factors were matched with
    // checked values, so the product stays small.
    in.skip(qint64(nMel) * nFft * qint64(sizeof(float)), "the mel filters");

    // Vocabulary: whisper_full() looks up the " " token unconditionally in places.
    const auto nTokens = in.pod<std::int32_t>("the vocabulary");
    // The file may list fewer tokens than the header's vocabulary size, but not more.
    if (nTokens <= 0 || nTokens > h.nVocab)
        damaged(path, QStringLiteral("vocabulary count %1 is out of range").arg(nTokens));
    bool hasSpace = false;
    for (std::int32_t i = 0; i < nTokens; ++i) {
        const auto length = in.pod<std::uint32_t>("the vocabulary");
        if (length > std::uint32_t(kMaxTokenLength))
            damaged(path, QStringLiteral("token %1 is too long").arg(i));
        // Only a one-byte token can be the " " token, so longer and empty ones are passed over
        // unread.
        if (length == 1) {
            char c = 0;
            in.bytes(&c, 1, "the vocabulary");
            hasSpace = hasSpace || c == ' ';
        } else {
            in.skip(length, "the vocabulary");
        }
    }
    if (!hasSpace)
        damaged(path, QStringLiteral("the vocabulary has no \" \" token"));

    // Tensors, up to the end of the file.
    const ggml_type wtype = weightType(h.ftype % GGML_QNT_VERSION_FACTOR);
    // Built from the same weight type that checkHeader() accepted, so `wtype` cannot be
    // GGML_TYPE_COUNT here.
    auto expected = expectedTensors(h, wtype);
    // Records have no count; they run until the file ends exactly at a record's end. Stray bytes
    // after the last tensor are read as another record and refused.
    while (!in.atEnd()) {
        const auto nDims = in.pod<std::int32_t>("a tensor record");
        const auto nameLength = in.pod<std::int32_t>("a tensor record");
        const auto type = in.pod<std::int32_t>("a tensor record");
        if (nDims < 1 || nDims > 4 || nameLength < 1 || nameLength > kMaxNameLength)
            damaged(path, QStringLiteral("a tensor record is malformed"));
        // Dimensions the record leaves out stay 1, so a one-dimensional record of 384 compares as
        // 384, 1, 1, 1.
        std::array<std::int64_t, 4> ne {1, 1, 1, 1};
        std::int64_t elements = 1;
        for (int i = 0; i < nDims; ++i) {
            ne[i] = in.pod<std::int32_t>("a tensor record");
            if (ne[i] <= 0 || ne[i] > (std::int64_t(1) << 31))
                damaged(path, QStringLiteral("a tensor dimension is out of range"));
            elements *= ne[i];
            // Tested after every factor: the running product and the next dimension both stay
            // below 2^31, so the 64-bit multiplication cannot overflow.
            if (elements > INT32_MAX)  // whisper.cpp counts elements in 32 bits
                damaged(path, QStringLiteral("a tensor is too large"));
        }
        std::string name(static_cast<std::size_t>(nameLength), '\0');
        in.bytes(name.data(), nameLength, "a tensor name");
        // Latin-1 has a character for every byte, so even a garbled name can be put into the error
        // message.
        const QString shownName = QString::fromLatin1(name.data(), nameLength);

        auto it = expected.find(name);
        if (it == expected.end())
            damaged(path, QStringLiteral("unexpected tensor %1").arg(shownName));
        ExpectedTensor& want = it->second;
        // A repeated record would otherwise match the table again and hide behind the first.
        if (want.seen)
            damaged(path, QStringLiteral("tensor %1 appears twice").arg(shownName));
        want.seen = true;
        if (ne[0] != want.ne[0] || ne[1] != want.ne[1] || ne[2] != want.ne[2] || ne[3] != 1)
            damaged(path, QStringLiteral("tensor %1 has the wrong shape").arg(shownName));
        // The range test comes first because the number is then used to look up a size in ggml. A
        // type number within the range can still have size 0.
        if (type < 0 || type >= GGML_TYPE_COUNT || ggml_type_size(ggml_type(type)) == 0)
            damaged(path, QStringLiteral("tensor %1 has an unknown type").arg(shownName));
        // Sizes as whisper.cpp computes them: the stored bytes must fill the tensor it allocates.
        const std::int64_t block = ggml_blck_size(want.type);
        // Quantised rows consist of whole blocks: a width of 384 fits blocks of 32 but not blocks
        // of 256.
        if (want.ne[0] % block != 0)
            damaged(path, QStringLiteral("tensor %1 does not fit its type").arg(shownName));
        // For a 384 by 384 tensor with 22-byte blocks of 32 weights: 384 / 32 * 22 * 384 = 101376
        // bytes.
        const std::int64_t allocated = want.ne[0] / block * std::int64_t(ggml_type_size(want.type)) * want.ne[1] * want.ne[2];
        // Multiplies before dividing, so that no fraction of a block is lost early: 147456 * 22 /
        // 32 is 101376 again.
        const std::int64_t stored = elements * std::int64_t(ggml_type_size(ggml_type(type))) / block;
        if (stored != allocated)
            damaged(path, QStringLiteral("tensor %1 has the wrong size").arg(shownName));
        in.skip(allocated, "tensor data");
    }
    // Catches a file that ends early at a record boundary, or holds no tensors at all. The map is
    // sorted, so the missing tensor named is the first by name.
    for (const auto& [name, tensor] : expected) {
        if (!tensor.seen)
            damaged(path, QStringLiteral("tensor %1 is missing").arg(QString::fromStdString(name)));
    }
    return h;
}

} // namespace kestu
