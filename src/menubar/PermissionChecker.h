#pragma once
// What the setup wizard shows as "permissions". Linux has no per-application permission for
// the microphone or for capture, so each row is an availability check of what the feature needs:
//   Microphone: an audio server that answers and has an input device (a source that is not the
//     monitor of an output).
//   Screen Recording (system audio and window capture): the default output has a monitor
//     source, and the X11 display has the Composite extension.
#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <memory>

namespace kestu {

class SerialWorker;

enum class PermissionStatus { unknown, notDetermined, granted, denied };

struct PermissionCheck {
    PermissionStatus status = PermissionStatus::unknown;
    QString remedy;  // what the user can do when not granted; empty when granted
};

struct PermissionReport {
    PermissionCheck microphone;
    PermissionCheck screenRecording;
};

// What the audio server offers, as one query sees it.
struct AudioAvailability {
    bool reachable = false;
    bool hasInput = false;          // a source that is not a monitor
    bool hasOutputMonitor = false;  // the default output's monitor source
};

namespace PermissionChecker {

inline constexpr std::chrono::milliseconds audioTimeout{1000};

// Asks the audio server, bounded by `timeout` in all; blocks, so call it on a worker.
AudioAvailability probeAudioServer(std::chrono::milliseconds timeout = audioTimeout);

// Whether Qt's X11 connection has the Composite extension; false without X11 (offscreen,
// Wayland). UI thread.
bool hasWindowCapture();

PermissionReport report(const AudioAvailability& audio, bool windowCapture);

// Runs the audio query on `worker` (kept alive by the task) and builds the report on the calling
// thread.
QCoro::Task<PermissionReport> check(std::shared_ptr<SerialWorker> worker);

// The remedies shown for a row that is not granted.
QString serverUnreachableRemedy();
QString noMicrophoneRemedy();
QString noOutputRemedy();
QString noWindowCaptureRemedy();

} // namespace PermissionChecker

} // namespace kestu
