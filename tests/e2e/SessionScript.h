#pragma once
// What the session scenarios share: the language model's script and the user's settings.
#include "E2EHarness.h"

#include <nlohmann/json.hpp>

namespace kestu::e2e::session {

inline constexpr const char* cardTitle = "Budget follow-up";
inline constexpr const char* answerTitle = "Answer about the budget";
// The global shortcut of the question window, as stored and as typed.
inline constexpr const char* queryShortcut = "Ctrl+Alt+K";
inline constexpr const char* queryKeys = "ctrl+alt+k";

// Detection finds a signal well above the threshold; cards and answers carry fixed titles.
inline nlohmann::json languageModelScript()
{
    using nlohmann::json;
    const json detection = {{"brief", "The team talks about the budget."},
                            {"new_facts", json::array({"The budget is under review."})},
                            {"signals", json::array({{{"confidence", 9}, {"description", "Budget question"}}})}};
    return {{"rules",
             json::array({
                 {{"when", json::array({"toolConfig", "report_detection"})},
                  {"reply", {{"toolUse", {{"name", "report_detection"}, {"id", "t1"}, {"input", detection}}}}}},
                 {{"when", "Based on detected signals"},
                  {"reply", {{"text", std::string("TITLE: ") + cardTitle + "\nBODY: Ask for the third quarter's figures."}}}},
                 {{"when", "QUESTION: "},
                  {"reply", {{"text", std::string("TITLE: ") + answerTitle + "\nBODY: It is ten thousand for the quarter."}}}},
             })},
            {"default", {{"text", "NONE"}}}};
}

// Set up already, the tiny speech model, detection every few seconds, the question shortcut.
inline nlohmann::json settings()
{
    return {{"hasCompletedSetup", true},
            {"whisperModel", "tiny"},
            {"triggerIntervalSeconds", 4},
            {"shortcut.adHocQuery", queryShortcut}};
}

// A user past setup, with a tray host: the language model, the served speech model and the
// settings above, then the program started.
inline bool launchWithTrayHost(E2EHarness& harness)
{
    if (!harness.startLanguageModel(languageModelScript()) || !harness.serveSpeechModel() || !harness.startTrayHost())
        return false;
    harness.writeSettings(settings());
    return harness.launch();
}

} // namespace kestu::e2e::session
