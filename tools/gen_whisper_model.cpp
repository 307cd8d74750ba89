// gen-whisper-model: writes a random-weight whisper model file (see WhisperTestModel.h and the
// usage below).
#include "WhisperTestModel.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

const char* const kUsage =
    "usage: gen-whisper-model OUT.bin [tiny|base|small] [key=value ...]\n"
    "Writes a whisper model file with seeded random weights, for tests and benchmarks.\n"
    "  no shape word    the minimal model (~420 KB), for functional tests\n"
    "  tiny/base/small  the published shapes (~77 / 148 / 488 MB), for timing and memory\n"
    "  keys             n_vocab n_audio_ctx n_audio_state n_audio_head n_audio_layer n_text_ctx\n"
    "                   n_text_head n_text_layer n_mels ftype n_text_tokens seed\n"
    "                   settled=1 (a decoder that ends every window at once, for timing)\n"
    "                   spoken_token=N (a decoder that says token N in every window, then ends it;\n"
    "                   needs n_audio_state=4 or more)\n"
    "The default seed (1234) gives identical bytes on every run.\n";

} // namespace

// Exit codes: 0 after help or a written model, 1 when writing the model fails, 2 for a command
// line that cannot be used.
int main(int argc, char** argv)
{
    // Help is looked for in every position before anything else, so "OUT.bin tiny --help" prints
    // the usage and writes nothing.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    // No file name, or an option where it belongs: nothing is written.
    if (argc < 2 || argv[1][0] == '-') {
        if (argc >= 2)
            std::fprintf(stderr, "gen-whisper-model: unknown option: %s\n", argv[1]);
        std::fputs(kUsage, stderr);
        return 2;
    }
    kestu::WhisperTestModelDims d;
    std::int32_t seed = 1234;
    std::int32_t settled = 0;
    // The values point at the fields of d and at the two locals above, so the parsing loop can
    // store any key the same way. That is why settled is an integer here and becomes a bool only
    // after the loop.
    const std::map<std::string, std::int32_t*> keys = {
        {"n_vocab", &d.nVocab}, {"n_audio_ctx", &d.nAudioCtx}, {"n_audio_state", &d.nAudioState},
        {"n_audio_head", &d.nAudioHead}, {"n_audio_layer", &d.nAudioLayer}, {"n_text_ctx", &d.nTextCtx},
        {"n_text_head", &d.nTextHead}, {"n_text_layer", &d.nTextLayer}, {"n_mels", &d.nMels},
        {"ftype", &d.ftype}, {"n_text_tokens", &d.nTextTokens}, {"seed", &seed},
        {"settled", &settled}, {"spoken_token", &d.spokenToken}};
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // Arguments take effect from left to right: a key after the shape word changes that shape.
        if (kestu::WhisperTestModelDims::publishedShape(a, d))
            continue;
        // For "n_mels=80" eq is 6: the key is the first six characters and the number starts at
        // index 7. Without '=' the lookup is skipped and the argument is refused.
        const auto eq = a.find('=');
        const auto it = eq == std::string::npos ? keys.end() : keys.find(a.substr(0, eq));
        if (it == keys.end()) {
            std::fprintf(stderr, "gen-whisper-model: bad argument: %s\n", a.c_str());
            return 2;
        }
        *it->second = std::atoi(a.c_str() + eq + 1);
    }
    // Any nonzero number switches it on.
    d.settledDecoder = settled != 0;
    std::string error;
    // The cast wraps a negative seed: -1 becomes 4294967295.
    if (!kestu::writeWhisperTestModel(argv[1], d, static_cast<std::uint32_t>(seed), &error)) {
        std::fprintf(stderr, "gen-whisper-model: %s\n", error.c_str());
        return 1;
    }
    // The size is read back from the disk. The cast matches %llu on platforms where the size type
    // is a different one.
    std::printf("wrote %s: %llu bytes\n", argv[1],
                static_cast<unsigned long long>(std::filesystem::file_size(argv[1])));
    return 0;
}
