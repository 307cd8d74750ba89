#pragma once

namespace kestu {

// How many threads each speech engine decodes with. whisper.cpp's own default comes from the
// machine's processor count, whatever processors this process may actually run on, and knows
// nothing of a second engine decoding at the same time. Its worker threads wait for each other
// by spinning, so more threads than free processors costs far more than it gains: two engines
// of four threads on two processors take three to four times as long as two of one thread.
class DecodingThreads {
public:
    // Threads for each of `enginesAtOnce` engines decoding at the same time on `processors`
    // processors: an equal share of them, never more, and at least 1.
    static int perEngine(int processors, int enginesAtOnce);
};

} // namespace kestu
