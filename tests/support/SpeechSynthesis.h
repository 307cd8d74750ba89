#pragma once
// Speech for tests: espeak-ng reads a text aloud, the result comes back as 16 kHz mono float
// samples in [-1, 1], the format the transcription path takes.
#include <QString>

#include <vector>

namespace kestu::test {

// Empty when espeak-ng is missing or fails.
std::vector<float> spokenSamples16k(const QString& text);

} // namespace kestu::test
