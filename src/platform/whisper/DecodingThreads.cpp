/*
 * Divides processors among engines, rounding down: 7 for 2 gives 3 each.
 */
#include "platform/whisper/DecodingThreads.h"

#include <algorithm>

namespace kestu {

int DecodingThreads::perEngine(int processors, int enginesAtOnce)
{
    return std::max(1, processors / std::max(1, enginesAtOnce));
}

} // namespace kestu
