/*
 * Finds out what audio and window capture can use on this machine and turns the answer into a
 * status and a remedy per feature. check() ties the steps together: the blocking audio probe runs
 * on the worker, then the X11 query and the report follow once it has finished. report() works on
 * plain values alone, so its decisions need neither a server nor a display.
 */
#include "menubar/PermissionChecker.h"

#include "core/SerialWorker.h"
#include "platform/pulse/AudioServerError.h"
#include "platform/pulse/PulseConnection.h"

#include <QDeadlineTimer>
#include <QGuiApplication>

#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <algorithm>

namespace kestu::PermissionChecker {

AudioAvailability probeAudioServer(std::chrono::milliseconds timeout)
{
    // One deadline covers all three calls: if connecting takes 300 of 1000 ms, the server query
    // gets at most 700.
    const QDeadlineTimer deadline(timeout);
    const auto remaining = [&deadline] {
        // A passed deadline would leave 0; the lower bound keeps each timeout positive.
        return std::max(std::chrono::milliseconds(1),
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration()));
    };
    AudioAvailability availability;
    try {
        PulseConnection connection("kestu-check");
        connection.connect(remaining());
        const PulseServerInfo server = connection.serverInfo(remaining());
        const std::vector<PulseSourceInfo> sources = connection.sources(remaining());
        // Set only after all three calls have returned, so a reachable result always rests on a
        // full source list.
        availability.reachable = true;
        // PulseAudio names an output's monitor source after the sink with ".monitor" added. The
        // test for an empty sink name below keeps a missing default output from matching a bare
        // ".monitor".
        const QString outputMonitor = server.defaultSinkName + QStringLiteral(".monitor");
        for (const PulseSourceInfo& source : sources) {
            if (!source.isMonitor)
                availability.hasInput = true;
            else if (!server.defaultSinkName.isEmpty() && source.name == outputMonitor)
                availability.hasOutputMonitor = true;
        }
    } catch (const AudioServerError&) {
        // A fresh value, so a failure at any of the calls reads as unreachable with nothing found.
        return {};
    }
    return availability;
}

bool hasWindowCapture()
{
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // The interface exists under the offscreen platform too; only a connection means X11.
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    // The reply belongs to xcb's cache for this connection and must not be freed.
    const xcb_query_extension_reply_t* composite = xcb_get_extension_data(connection, &xcb_composite_id);
    return composite && composite->present;
}

PermissionReport report(const AudioAvailability& audio, bool windowCapture)
{
    PermissionReport result;
    // Without an answer from the server nothing is known about devices, so both rows stay
    // undetermined rather than denied.
    if (!audio.reachable) {
        result.microphone = {PermissionStatus::notDetermined, serverUnreachableRemedy()};
        result.screenRecording = {PermissionStatus::notDetermined, serverUnreachableRemedy()};
        return result;
    }
    result.microphone = audio.hasInput ? PermissionCheck{PermissionStatus::granted, {}}
                                       : PermissionCheck{PermissionStatus::denied, noMicrophoneRemedy()};
    // The first missing need decides the remedy: with neither a monitor nor window capture, the
    // user is told about the output first. This row is never reported as denied, unlike the
    // microphone.
    if (!audio.hasOutputMonitor)
        result.screenRecording = {PermissionStatus::notDetermined, noOutputRemedy()};
    else if (!windowCapture)
        result.screenRecording = {PermissionStatus::notDetermined, noWindowCaptureRemedy()};
    else
        result.screenRecording = {PermissionStatus::granted, {}};
    return result;
}

QCoro::Task<PermissionReport> check(std::shared_ptr<SerialWorker> worker)
{
    // The worker pointer was taken by value, so the coroutine holds it until the task ends.
    auto query = worker->run([] { return probeAudioServer(); });
    const AudioAvailability audio = co_await query;
    co_return report(audio, hasWindowCapture());
}

QString serverUnreachableRemedy()
{
    return QStringLiteral("Kestu cannot reach the audio server. Check that PulseAudio or PipeWire (with its "
                          "PulseAudio service) is running for your user.");
}

QString noMicrophoneRemedy()
{
    return QStringLiteral("No microphone found. Connect a microphone or turn one on in your sound settings.");
}

QString noOutputRemedy()
{
    return QStringLiteral("No audio output found for system-audio capture. Turn on an output device in your sound "
                          "settings.");
}

QString noWindowCaptureRemedy()
{
    return QStringLiteral("Window capture needs an X11 session with the Composite extension. Start Kestu in an X11 "
                          "session.");
}

} // namespace kestu::PermissionChecker
