// The microphone list, the remembered choice and the watch on the server's devices, against a
// private server whose devices the tests add, remove and reconfigure.
#include "audio/AudioDeviceManager.h"
#include "audio/MicCaptureManager.h"
#include "CaptureTestHelpers.h"
#include "model/SettingsStore.h"
#include "support/AudioTestSupport.h"
#include "support/AwaitTask.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestu;

namespace {

// Spaces, an umlaut, typographic quotes and an emoji outside the 16-bit range test the whole path
// of a name from the server to the list.
const QString officeName = QStringLiteral("Büro-Mikrofon „Konferenz“ 🎤 Nr. 2");

// Gives each test its own server with one output, "speaker", and two inputs, of which "desk_mic"
// is the default. The output matters too: its monitor is a source as well, which the device list
// has to leave out. Settings go to a temporary directory, so a test can write, delete and reread
// the stored choice. A failed assertion in SetUp() keeps the test body from running.
class AudioDeviceManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
        ASSERT_GE(server.loadModule({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=speaker")}), 0);
        ASSERT_GE(server.addSource(QStringLiteral("desk_mic"), QStringLiteral("Desk Mic")), 0);
        office = server.addSource(QStringLiteral("office_mic"), officeName);
        ASSERT_GE(office, 0);
        setDefaultSource(QStringLiteral("desk_mic"));
    }

    // A failed ASSERT in this helper or the next marks the test as failed but returns only from
    // the helper, so the caller runs on.
    void setDefaultSource(const QString& name) { ASSERT_TRUE(server.setDefaultSource(name)); }
    void unload(int module) { ASSERT_TRUE(server.pactl({QStringLiteral("unload-module"), QString::number(module)})); }

    // False for a missing device as well as for a different default flag, so asking with
    // `isDefault` false still proves that the device is present.
    bool listed(const AudioDeviceManager& manager, const QString& id, bool isDefault)
    {
        const auto device = manager.getDevice(id);
        return device && device->isDefault == isDefault;
    }

    QString settingsPath() const { return dir.path() + QStringLiteral("/settings.json"); }
    // The stored choice as the file holds it.
    std::optional<QString> storedChoice() const
    {
        // A new UserDefaults reads the file again, so the answer comes from disk and not from the
        // state of the manager under test.
        UserDefaults stored(settingsPath());
        return SettingsStore(stored).selectedMicDeviceUID();
    }

    test::PrivatePulseServer server;
    // Module index of the "office_mic" source, needed to unload it and so make the microphone
    // vanish.
    int office = -1;
    QTemporaryDir dir;
};

TEST_F(AudioDeviceManagerTest, ListsTheInputsWithTheirNamesAndTheDefault)
{
    // Declared before the manager, here and in the other tests, so that it is destroyed after it.
    UserDefaults defaults(settingsPath());
    AudioDeviceManager manager(defaults);
    test::awaitTask(manager.ready());
    // In the server's order; the output's monitor is left out; names with spaces and non-ASCII
    // text come through as they are.
    const std::vector<AudioInputDevice> expected{{QStringLiteral("desk_mic"), QStringLiteral("Desk Mic"), true},
                                                 {QStringLiteral("office_mic"), officeName, false}};
    EXPECT_EQ(manager.availableInputDevices(), expected);

    setDefaultSource(QStringLiteral("office_mic"));
    // Element 1 is "office_mic", by the order checked above.
    EXPECT_TRUE(test::awaitTask(manager.refreshDevices())[1].isDefault);
    // The monitor can be the server's default source yet is not in the list, so no entry may carry
    // the flag.
    setDefaultSource(QStringLiteral("speaker.monitor"));  // no input is the default now
    for (const AudioInputDevice& device : test::awaitTask(manager.refreshDevices()))
        EXPECT_FALSE(device.isDefault) << device.id.toStdString();

    // Each line of the short listing starts with the source's index, a tab and its name, which
    // gives an independent value to compare the manager's answer with.
    const auto index = server.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")});
    ASSERT_TRUE(index.has_value());
    const auto id = test::awaitTask(manager.getAudioDeviceID(QStringLiteral("office_mic")));
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(index->contains(QStringLiteral("%1\toffice_mic").arg(*id)));
    // The server does have an index for the monitor, but the manager gives ids only for inputs.
    EXPECT_FALSE(test::awaitTask(manager.getAudioDeviceID(QStringLiteral("speaker.monitor"))).has_value());
}

TEST_F(AudioDeviceManagerTest, SeesInputsComeAndGoAndTheDefaultChange)
{
    UserDefaults defaults(settingsPath());
    AudioDeviceManager manager(defaults);
    test::awaitTask(manager.ready());
    test::awaitTask(manager.startMonitoring());
    // A second start is harmless and does not nest: the single stopMonitoring() below is enough to
    // end the watch.
    test::awaitTask(manager.startMonitoring());
    ASSERT_TRUE(manager.isMonitoring());
    // Attached once the watch runs, so it counts only the changes made below.
    QSignalSpy listChanges(&manager, &AudioDeviceManager::availableInputDevicesChanged);

    const int usb = server.addSource(QStringLiteral("usb_mic"));
    ASSERT_GE(usb, 0);
    // Server events arrive asynchronously, so each step waits for its effect before the next
    // change is made; otherwise two changes could merge into one update.
    EXPECT_TRUE(test::waitUntil([&] { return manager.getDevice(QStringLiteral("usb_mic")).has_value(); }));
    setDefaultSource(QStringLiteral("usb_mic"));
    EXPECT_TRUE(test::waitUntil([&] { return listed(manager, QStringLiteral("usb_mic"), true); }));
    EXPECT_TRUE(listed(manager, QStringLiteral("desk_mic"), false));
    unload(usb);
    EXPECT_TRUE(test::waitUntil([&] { return !manager.getDevice(QStringLiteral("usb_mic")).has_value(); }));
    // One each for the arrival, the new default and the removal. It is a lower bound because one
    // change can bring several events.
    EXPECT_GE(listChanges.count(), 3);

    test::awaitTask(manager.stopMonitoring());
    EXPECT_FALSE(manager.isMonitoring());
    ASSERT_GE(server.addSource(QStringLiteral("late_mic")), 0);
    // The absence of an update cannot be waited for, so a fixed pause gives a late event time to
    // arrive.
    test::settle(300);
    EXPECT_FALSE(manager.getDevice(QStringLiteral("late_mic")).has_value());
}

TEST_F(AudioDeviceManagerTest, RestoresASavedChoiceOnlyWhenItIsConnected)
{
    struct Case {
        QString saved;
        std::optional<QString> restored;
    };
    // A connected microphone is restored; one that is not connected gives no choice and is also
    // cleared from the file, as the stored value read back below shows.
    for (const Case& c : {Case{QStringLiteral("office_mic"), QStringLiteral("office_mic")},
                          Case{QStringLiteral("unplugged_mic"), std::nullopt}}) {
        QFile::remove(settingsPath());
        ASSERT_TRUE(test::writeFile(settingsPath(), QStringLiteral("{\"selectedMicDeviceUID\": \"%1\"}").arg(c.saved).toUtf8()));
        // Has to load the file before it is removed. The saved choice then lives only in memory,
        // and a file found later must have been written by the manager.
        UserDefaults defaults(settingsPath());
        QFile::remove(settingsPath());  // shows whether the choice is written back
        AudioDeviceManager manager(defaults);
    test::awaitTask(manager.ready());
        EXPECT_EQ(manager.selectedDeviceUID(), c.restored) << c.saved.toStdString();
        EXPECT_TRUE(QFile::exists(settingsPath()));
        EXPECT_EQ(storedChoice(), c.restored) << c.saved.toStdString();
    }
}

TEST_F(AudioDeviceManagerTest, ReportsAChosenMicrophoneThatDisappearsOnce)
{
    UserDefaults defaults(settingsPath());
    AudioDeviceManager manager(defaults);
    test::awaitTask(manager.ready());
    test::awaitTask(manager.startMonitoring());
    QStringList lost;
    manager.onSelectedDeviceDisconnected = [&lost](const QString& uid) { lost << uid; };
    // Chosen before the spy is attached, so the one change counted at the end is the manager
    // dropping the lost microphone.
    manager.setSelectedDeviceUID(QStringLiteral("office_mic"));
    QSignalSpy choiceChanges(&manager, &AudioDeviceManager::selectedDeviceUIDChanged);

    // A change that keeps the chosen microphone only refreshes the list.
    ASSERT_GE(server.addSource(QStringLiteral("usb_mic")), 0);
    ASSERT_TRUE(test::waitUntil([&] { return manager.getDevice(QStringLiteral("usb_mic")).has_value(); }));
    EXPECT_TRUE(lost.isEmpty());
    EXPECT_EQ(manager.selectedDeviceUID(), QStringLiteral("office_mic"));

    // Unloading the module removes its source from the server, as unplugging the microphone would.
    unload(office);
    ASSERT_TRUE(test::waitUntil([&] { return !lost.isEmpty(); }));
    test::settle(300);  // the several events of one removal give one report
    EXPECT_EQ(lost, QStringList{QStringLiteral("office_mic")});
    EXPECT_FALSE(manager.selectedDeviceUID().has_value());
    EXPECT_FALSE(manager.getDevice(QStringLiteral("office_mic")).has_value());
    // The loss clears the stored choice too, not only the one in memory.
    EXPECT_EQ(storedChoice(), std::nullopt);
    EXPECT_EQ(choiceChanges.count(), 1);
}

TEST_F(AudioDeviceManagerTest, AssigningTheSameChoiceWritesItWithoutNotifying)
{
    UserDefaults defaults(settingsPath());
    AudioDeviceManager manager(defaults);
    test::awaitTask(manager.ready());
    QSignalSpy choiceChanges(&manager, &AudioDeviceManager::selectedDeviceUIDChanged);
    manager.setSelectedDeviceUID(QStringLiteral("desk_mic"));
    EXPECT_EQ(choiceChanges.count(), 1);
    // With the file gone, the stored choice read below can only come from the second, identical
    // assignment: it writes even though it does not notify.
    QFile::remove(settingsPath());
    manager.setSelectedDeviceUID(QStringLiteral("desk_mic"));
    EXPECT_EQ(choiceChanges.count(), 1);
    EXPECT_EQ(storedChoice(), QStringLiteral("desk_mic"));
    // Clearing the choice is a real change, so it both notifies and empties the stored value.
    manager.setSelectedDeviceUID(std::nullopt);
    EXPECT_EQ(choiceChanges.count(), 2);
    EXPECT_EQ(storedChoice(), std::nullopt);
}

TEST_F(AudioDeviceManagerTest, MicrophoneCaptureOpensTheChosenInputOrTheDefault)
{
    MicCaptureManager mic;
    struct Case {
        std::optional<QString> chosen;
        QString opened;
    };
    // One manager goes through all cases, so the later ones switch away from a running capture. No
    // choice means the server's default, and an input that is not connected falls back to it as
    // well.
    for (const Case& c : {Case{QStringLiteral("office_mic"), QStringLiteral("office_mic")},
                          Case{std::nullopt, QStringLiteral("desk_mic")},
                          Case{QStringLiteral("unplugged_mic"), QStringLiteral("desk_mic")}}) {
        test::awaitTask(mic.switchDevice(c.chosen));
        EXPECT_TRUE(mic.isCapturing());
        // The manager names the input it really opened, not the one asked for: "unplugged_mic"
        // yields "desk_mic".
        EXPECT_EQ(mic.currentDeviceUID(), c.opened) << c.chosen.value_or(QStringLiteral("(none)")).toStdString();
    }
    mic.stopCapture();
}

} // namespace
