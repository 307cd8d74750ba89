// The application state's own operations: construction, error cards, card dismissal and
// pinning, the question-window and transcript-panel toggles, the screenshot checks and the
// remembered window choice.
#include "AppStateFixture.h"
#include "audio/AudioCaptureManager.h"
#include "audio/MicCaptureManager.h"
#include "model/SessionManager.h"
#include "platform/whisper/SpeechEngineError.h"
#include "core/FileError.h"
#include "support/QtPrinters.h"

#include <QSignalSpy>

using namespace kestu;
using namespace kestu::test;

namespace {

using AppStateTest = AppStateFixture;

} // namespace

TEST_F(AppStateTest, StartsReadyWithPastSessionsAndProfilesAndWiresTheOverlayAfterTheLists)
{
    // A separate manager writes the session under the same root before make(), so the state finds
    // it on disk during construction.
    SessionManager(sessionsRoot()).createSession();
    AppState& s = make();

    EXPECT_EQ(s.statusMessage(), "Ready");
    EXPECT_FALSE(s.isSessionActive());
    EXPECT_TRUE(s.activeCards().isEmpty());
    EXPECT_TRUE(s.transcriptLines().isEmpty());
    EXPECT_EQ(s.pastSessions().size(), 1);
    ASSERT_FALSE(s.availableProfiles().isEmpty());
    EXPECT_EQ(s.availableProfiles().first().name, "default");
    EXPECT_GT(s.availableProfiles().size(), 1) << "the sample profiles are written and listed";
    EXPECT_EQ(s.activeProfile().name, "default");
    // The first four calls are compared as a list, so the order in which the panels are made is
    // fixed too.
    EXPECT_EQ(log->calls.mid(0, 4), (QStringList {"make.overlay", "make.transcript", "make.query", "make.settings"}));
    EXPECT_LT(log->indexOf("overlay.setOnDismiss"), log->indexOf("overlay.setOnTogglePin"));
    EXPECT_TRUE(log->onDismiss && log->onTogglePin);
}

// A stored number counts only from 1 to 4294967295. The cases sit on both sides of those limits:
// -3 and 4294967296 would wrap to other values if merely cast to 32 bits, and a string has the
// wrong type.
TEST_F(AppStateTest, RestoresOnlyAValidWindowNumber)
{
    const struct {
        nlohmann::json stored;
        std::optional<std::uint32_t> expected;
    } cases[] = {
        {42, 42u}, {4294967295LL, 4294967295u}, {0, std::nullopt}, {-3, std::nullopt},
        {4294967296LL, std::nullopt}, {"x", std::nullopt},
    };
    for (const auto& c : cases) {
        defaults->set(SettingsStore::Key::selectedWindowID, c.stored);
        // Each round builds a new state over the same defaults, and the fixture then destroys the
        // previous one, so a reference must not be kept past its round.
        AppState& s = make();
        EXPECT_EQ(s.selectedWindowID(), c.expected) << c.stored.dump();
        if (c.expected) {
            // Restoring must leave a valid number in the store. The comparison is in 64 bits
            // because 4294967295 does not fit a signed 32-bit integer.
            EXPECT_EQ(defaults->integer(SettingsStore::Key::selectedWindowID), std::int64_t(*c.expected));
        }
    }
}

TEST_F(AppStateTest, WindowChoiceIsStoredOnEveryWriteAndRemovedWhenCleared)
{
    AppState& s = make();
    s.setSelectedWindowID(7u);
    EXPECT_EQ(defaults->integer(SettingsStore::Key::selectedWindowID), 7);
    s.setSelectedWindowID(std::nullopt);
    EXPECT_FALSE(defaults->object(SettingsStore::Key::selectedWindowID));
    s.setSelectedWindowID(7u);
    // Removing the key behind the state's back makes the next write visible: if the setter skipped
    // equal values, the key would stay missing.
    defaults->remove(SettingsStore::Key::selectedWindowID);
    s.setSelectedWindowID(7u);  // the same value is written again
    EXPECT_EQ(defaults->integer(SettingsStore::Key::selectedWindowID), 7);
}

TEST_F(AppStateTest, ObservedFieldsNotifyOnlyOnChange)
{
    AppState& s = make();
    QSignalSpy level(&s, &AppState::micAudioLevelChanged);
    QSignalSpy status(&s, &AppState::statusMessageChanged);
    // A new state already holds 0 and "Ready", so neither write is a change.
    s.setMicAudioLevel(0.0f);
    s.setStatusMessage(QStringLiteral("Ready"));
    EXPECT_EQ(level.count(), 0);
    EXPECT_EQ(status.count(), 0);
    s.setMicAudioLevel(0.25f);
    s.setMicAudioLevel(0.25f);
    EXPECT_EQ(level.count(), 1);

    QSignalSpy appended(&s, &AppState::transcriptLineAppended);
    QSignalSpy changed(&s, &AppState::transcriptLineChanged);
    QSignalSpy removed(&s, &AppState::transcriptLineRemoved);
    TranscriptLine a(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), TranscriptLine::Speaker::remote,
                     QStringLiteral("a"), std::nullopt, std::nullopt);
    TranscriptLine b = a;
    // Replacing and removing find a line by its id, so the copy needs its own.
    b.id = QUuid::createUuid();
    s.appendTranscriptLine(a);
    s.appendTranscriptLine(b);
    b.text = QStringLiteral("b");
    EXPECT_TRUE(s.replaceTranscriptLine(b));
    EXPECT_EQ(s.removeTranscriptLines(a.id), 1);
    EXPECT_EQ(appended.count(), 2);
    // The signals carry the row at the time they are sent: b is appended and changed at row 1,
    // then a is removed from row 0, which leaves b as the first line.
    EXPECT_EQ(appended.at(1).at(0).toInt(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 1);
    EXPECT_EQ(removed.at(0).at(0).toInt(), 0);
    EXPECT_EQ(s.transcriptLines().size(), 1);
    EXPECT_EQ(s.transcriptLines().first().text, "b");
}

// One flag goes through the toggle and the other through its setter, and both are read back from
// the managers themselves. The second toggle shows that unmuting is passed on as well.
TEST_F(AppStateTest, MuteFlagsReachTheCaptureManagers)
{
    AppState& s = make();
    s.toggleMicMute();
    s.setIsSystemAudioMuted(true);
    EXPECT_TRUE(s.isMicMuted());
    EXPECT_TRUE(s.micCaptureManager().isMuted());
    EXPECT_TRUE(s.audioCaptureManager().isMuted());
    s.toggleMicMute();
    EXPECT_FALSE(s.micCaptureManager().isMuted());
}

TEST_F(AppStateTest, BackgroundErrorCardsNeedASessionButAnswersToTheUserDoNot)
{
    AppState& s = make();
    // With the origin left out, the card counts as a background error; without a session it
    // reaches neither the list nor the overlay.
    s.showErrorCard(QStringLiteral("AI engine error"), QStringLiteral("late"));
    EXPECT_TRUE(s.activeCards().isEmpty());
    EXPECT_EQ(log->count("overlay.show"), 0);

    s.showErrorCard(QStringLiteral("Rename Failed"), QStringLiteral("gone"), AppState::CardOrigin::userAction);
    ASSERT_EQ(s.activeCards().size(), 1);
    const InsightCard& card = s.activeCards().first();
    EXPECT_EQ(card.source, InsightCard::Source::error);
    EXPECT_EQ(card.body, "gone");
    EXPECT_TRUE(card.signalDescription.isEmpty());
    EXPECT_FALSE(card.isDismissed || card.isPinned);
    EXPECT_EQ(titles(log->overlayCards), QStringList {"Rename Failed"});
    EXPECT_EQ(log->count("overlay.show"), 1);

    // The flag alone lets a background card in, and it goes after the card already there.
    s.setIsSessionActive(true);
    s.showErrorCard(QStringLiteral("System audio lost"), QStringLiteral("b"));
    EXPECT_EQ(titles(s.activeCards()), (QStringList {"Rename Failed", "System audio lost"}));
}

TEST_F(AppStateTest, DismissKeepsTheCardAndPinOpensAClosedOverlay)
{
    AppState& s = make();
    // Without this flag the background error card would be dropped and first() would have no card
    // to return.
    s.setIsSessionActive(true);
    s.showErrorCard(QStringLiteral("one"), QStringLiteral("x"));
    const QUuid id = s.activeCards().first().id;
    log->onDismiss(id);  // through the overlay's callback
    EXPECT_TRUE(s.activeCards().first().isDismissed);
    EXPECT_TRUE(log->overlayCards.first().isDismissed) << "the whole list goes to the store, which filters";

    // Hiding the overlay gives the pin below a closed one to open. The log is cleared before each
    // step so that the exact comparisons cover that step alone.
    s.hudController().hide();
    log->calls.clear();
    log->onDismiss(id);
    EXPECT_EQ(log->calls, QStringList {"overlay.updateCards"}) << "dismissing never opens the overlay";

    log->calls.clear();
    // The order matters here: the overlay is shown first, then receives the list with the pinned
    // card.
    log->onTogglePin(id);
    EXPECT_TRUE(s.activeCards().first().isPinned);
    EXPECT_EQ(log->calls, (QStringList {"overlay.show", "overlay.updateCards"}));
    log->calls.clear();
    s.togglePinCard(id);  // the overlay is open now: only the list goes over
    EXPECT_FALSE(s.activeCards().first().isPinned);
    EXPECT_EQ(log->calls, QStringList {"overlay.updateCards"});

    log->calls.clear();
    s.dismissCard(QUuid::createUuid());
    s.togglePinCard(QUuid::createUuid());
    EXPECT_TRUE(log->calls.isEmpty()) << "an unknown id changes and pushes nothing";
}

// The first call opens the window with the session flag off. The session then becomes active, but
// the second call only closes the window, so the log holds a single show, made with the old flag.
TEST_F(AppStateTest, QuestionWindowTogglesAndKeepsTheFlagItOpenedWith)
{
    AppState& s = make();
    s.showQueryInput();
    EXPECT_TRUE(log->queryVisible);
    EXPECT_FALSE(log->querySessionFlag);
    EXPECT_TRUE(log->onSendMessage);
    s.setIsSessionActive(true);
    s.showQueryInput();
    EXPECT_FALSE(log->queryVisible);
    EXPECT_EQ(log->count("query.show(0)"), 1);
    EXPECT_EQ(log->count("query.hide"), 1);
}

TEST_F(AppStateTest, ScreenshotChecksTheSelectionFirst)
{
    AppState& s = make();
    // The card appears although no session is active, so this counts as an answer to the user.
    s.captureScreenshot();
    EXPECT_EQ(titles(s.activeCards()), QStringList {"No window selected"});
    EXPECT_EQ(s.activeCards().last().body, "Pick a window from the menu bar first.");

    // A choice restored from an earlier run, before any window list was loaded.
    s.setSelectedWindowID(99u);
    s.captureScreenshot();
    EXPECT_EQ(s.activeCards().last().title, "Window unavailable");
    EXPECT_EQ(s.activeCards().last().body, "Selected window is no longer available. Refresh the list.");
    // The choice is cleared in the state and in the store, so the next start does not restore a
    // window that is gone.
    EXPECT_FALSE(s.selectedWindowID());
    EXPECT_FALSE(defaults->object(SettingsStore::Key::selectedWindowID));
}

TEST_F(AppStateTest, TranscriptPanelToggleAndCloseButton)
{
    AppState& s = make();
    s.toggleTranscriptPanel();
    EXPECT_TRUE(s.isTranscriptVisible());
    EXPECT_TRUE(log->transcriptPanel);
    EXPECT_TRUE(defaults->boolean(SettingsStore::Key::transcriptPanelVisible));
    // The close callback must be in place before the window appears, or closing it early would
    // leave the state believing it is visible.
    EXPECT_LT(log->indexOf("transcript.setOnClose"), log->indexOf("transcript.show"));

    log->onTranscriptClose();  // the user closed the window
    EXPECT_FALSE(s.isTranscriptVisible());
    // After the close button, the first toggle shows the panel again and the second hides it. That
    // is the only recorded hide, so the close callback itself does not call hide.
    s.toggleTranscriptPanel();
    s.toggleTranscriptPanel();
    EXPECT_FALSE(s.isTranscriptVisible());
    EXPECT_EQ(log->count("transcript.hide"), 1);
}

TEST_F(AppStateTest, QuitWithoutASessionDoesNothing)
{
    AppState& s = make();
    // Construction has already logged the making of the panels; clearing leaves only what the stop
    // itself would do.
    log->calls.clear();
    s.stopSessionSync();
    EXPECT_TRUE(log->calls.isEmpty());
    EXPECT_EQ(s.statusMessage(), "Ready");
}

// A speech engine error is judged by its code, other exceptions by words in their description. The
// samples vary in case, from "Tokenizer" to "INCOMPLETE", and "boom" stands for an ordinary
// failure.
TEST(AppStateHelpers, ModelCorruptionIsRecognisedByCodeAndByText)
{
    EXPECT_TRUE(AppState::isModelCorruptionError(SpeechEngineError(SpeechEngineError::Code::modelDamaged)));
    EXPECT_FALSE(AppState::isModelCorruptionError(SpeechEngineError(SpeechEngineError::Code::transcriptionFailed)));
    EXPECT_TRUE(AppState::isModelCorruptionError(std::runtime_error("Tokenizer missing")));
    EXPECT_TRUE(AppState::isModelCorruptionError(std::runtime_error("model.bin.INCOMPLETE")));
    EXPECT_TRUE(AppState::isModelCorruptionError(std::runtime_error("Configuration file missing")));
    EXPECT_FALSE(AppState::isModelCorruptionError(std::runtime_error("boom")));
    EXPECT_FALSE(AppState::isModelCorruptionError(FileError(FileError::Code::cannotRead, QStringLiteral("/t/tokenizer"))))
        << "the description is what counts, not a path in the detail";
}

// A three-way merge: `sent` is the memory handed to the compaction, `result` its answer, and
// `current` the memory as it stands when the answer arrives. The result's pinned facts come first,
// followed by those in `current` that were not in `sent`.
TEST(AppStateHelpers, CompactionKeepsFactsAddedWhileItRan)
{
    SessionMemory sent;
    sent.pinnedFacts = {"p1"};
    sent.newFacts = {"n1", "n2"};
    SessionMemory result = sent;
    result.pinnedFacts = {"p1", "n1+n2"};
    result.newFacts = {};

    SessionMemory current = sent;
    current.brief = QStringLiteral("brief now");
    // Pinned while the compaction ran, so it is in `current` only.
    current.pinnedFacts << "[10:00] note";
    SessionMemory merged = AppState::mergeCompaction(current, sent, result);
    // p1 was sent, so it is not added a second time; the note was not, so it follows the result's
    // two facts. n1 and n2 were sent as well and leave the new facts, while the brief comes from
    // `current`.
    EXPECT_EQ(merged.pinnedFacts, (QStringList {"p1", "n1+n2", "[10:00] note"}));
    EXPECT_TRUE(merged.newFacts.isEmpty());
    EXPECT_EQ(merged.brief, "brief now");

    // The pinned list was replaced meanwhile: every fact the call did not see is kept.
    current.pinnedFacts = {"other", "[10:00] note"};
    merged = AppState::mergeCompaction(current, sent, result);
    // p1 comes back through the result although the replaced list no longer has it; "other" and
    // the note were never sent, so both are appended in their order.
    EXPECT_EQ(merged.pinnedFacts, (QStringList {"p1", "n1+n2", "other", "[10:00] note"}));
}
