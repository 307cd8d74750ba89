#include "core/LogCategories.h"

namespace kestu {

Q_LOGGING_CATEGORY(lcAudio, "kestu.audio")
Q_LOGGING_CATEGORY(lcSpeech, "kestu.speech")
Q_LOGGING_CATEGORY(lcBedrock, "kestu.bedrock", QtWarningMsg)

} // namespace kestu
