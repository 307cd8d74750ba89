#pragma once
#include <QList>

#include <chrono>

namespace kestu {

// Every fixed wait of the application state in one place, so tests and benchmarks can run a
// session on a shorter clock. The defaults are the product's.
struct AppDurations {
    using ms = std::chrono::milliseconds;

    // Between two turns of each transcription loop.
    ms transcriptionCheckInterval {10000};
    // Between two refreshes of the window list during a session.
    ms windowRefreshInterval {30000};
    // How long a temporary status message stays.
    ms toastDuration {2000};
    // The length of one second of the "triggerIntervalSeconds" setting.
    ms triggerSecond {1000};
    // The waits before each restart attempt of a system-audio stream that stopped.
    QList<ms> captureRecoveryWaits {ms(500), ms(1000), ms(2000), ms(4000)};

    // All of the above multiplied by `factor` (0.01 runs a ten-second turn every 100 ms).
    AppDurations scaled(double factor) const
    {
        auto scale = [factor](ms d) { return ms(static_cast<ms::rep>(double(d.count()) * factor)); };
        AppDurations s = *this;
        s.transcriptionCheckInterval = scale(transcriptionCheckInterval);
        s.windowRefreshInterval = scale(windowRefreshInterval);
        s.toastDuration = scale(toastDuration);
        s.triggerSecond = scale(triggerSecond);
        for (ms& wait : s.captureRecoveryWaits)
            wait = scale(wait);
        return s;
    }
};

} // namespace kestu
