#pragma once

namespace kestu {

// How a capture start that did not fail ended: with the stream it opened running, or overtaken
// by a later start or a stop while it was awaited. An overtaken start closed what it opened; the
// later call decides what is captured, so its caller must not count it as started.
enum class CaptureStart { started, overtaken };

} // namespace kestu
