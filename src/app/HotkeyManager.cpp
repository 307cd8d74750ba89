/*
 * Keeps global shortcuts in step between the settings and the object that grabs the keys, and
 * turns key presses into signals. The stored text decides which key a name has and is read afresh
 * for each query. Construction connects the callbacks and then grabs what is stored. Later,
 * setting a shortcut grabs first and stores second, while clearing one stores first and releases
 * second, so a failed write can leave the earlier shortcut in force.
 */
#include "app/HotkeyManager.h"

#include "core/LogCategories.h"
#include "model/SettingsStore.h"
#include "platform/x11/X11GlobalShortcuts.h"

#include <QDebug>
#include <QTimer>

namespace kestu {

QString HotkeyManager::nameString(Name name)
{
    return name == Name::adHocQuery ? QStringLiteral("adHocQuery") : QStringLiteral("captureScreenshot");
}

std::string HotkeyManager::defaultsKey(Name name)
{
    return SettingsStore::shortcutKey(nameString(name));
}

HotkeyManager::HotkeyManager(UserDefaults& defaults, std::unique_ptr<GlobalShortcuts> shortcuts, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_shortcuts(shortcuts ? std::move(shortcuts) : std::make_unique<X11GlobalShortcuts>())
{
    // Connected before the loop below, so a status reported while a stored shortcut is being
    // grabbed already reaches setError. The id serves as a position in names.
    m_shortcuts->onActivated = [this](GlobalShortcuts::Id id) { activated(names[std::size_t(id)]); };
    m_shortcuts->onStatusChanged = [this](GlobalShortcuts::Id id, std::optional<ShortcutError> error) {
        setError(names[std::size_t(id)], std::move(error));
    };
    for (Name name : names) {
        const QKeySequence stored = storedShortcut(m_defaults, name);
        if (stored.isEmpty())
            continue;
        // A shortcut that cannot be grabbed stays stored: its error is recorded and the loop goes
        // on to the next name.
        try {
            m_shortcuts->setShortcut(GlobalShortcuts::Id(index(name)), stored[0]);
        } catch (const ShortcutError& error) {
            setError(name, error);
        }
    }
}

HotkeyManager::~HotkeyManager() = default;

QKeySequence HotkeyManager::storedShortcut(const UserDefaults& defaults, Name name)
{
    const std::optional<QString> text = defaults.string(defaultsKey(name));
    if (!text)
        return {};
    const QKeySequence sequence = QKeySequence::fromString(*text, QKeySequence::PortableText);
    // Just the first chord counts: a stored "Ctrl+K, Ctrl+B" yields Ctrl+K.
    return sequence.isEmpty() ? QKeySequence() : QKeySequence(sequence[0]);
}

bool HotkeyManager::hasAdHocQueryShortcut(const UserDefaults& defaults)
{
    return !storedShortcut(defaults, Name::adHocQuery).isEmpty();
}

bool HotkeyManager::hasScreenshotShortcut(const UserDefaults& defaults)
{
    return !storedShortcut(defaults, Name::captureScreenshot).isEmpty();
}

bool HotkeyManager::isAvailable() const { return m_shortcuts->isAvailable(); }

QKeySequence HotkeyManager::shortcut(Name name) const { return storedShortcut(m_defaults, name); }

QString HotkeyManager::shortcutText(Name name) const
{
    return shortcut(name).toString(QKeySequence::NativeText);
}

bool HotkeyManager::setShortcut(Name name, const QKeySequence& sequence)
{
    if (sequence.isEmpty())
        return clearShortcut(name);
    const QKeySequence previous = shortcut(name);
    const QKeySequence next(sequence[0]);
    const auto id = GlobalShortcuts::Id(index(name));
    m_shortcuts->setShortcut(id, next[0]);  // throws before anything changes
    // The new key is already grabbed here, so a failed write has to put the previous one back. If
    // that grab throws too, the id is released, so the unsaved key does not stay active.
    if (!SettingsStore(m_defaults).setShortcut(nameString(name), next.toString(QKeySequence::PortableText))) {
        try {
            if (previous.isEmpty())
                m_shortcuts->removeShortcut(id);
            else
                m_shortcuts->setShortcut(id, previous[0]);
        } catch (const ShortcutError&) {
            m_shortcuts->removeShortcut(id);
        }
        return false;
    }
    setError(name, std::nullopt);
    // Setting the same key again still retries the grab and clears the error, but does not
    // announce a change.
    if (next != previous)
        Q_EMIT shortcutChanged(name);
    return true;
}

bool HotkeyManager::clearShortcut(Name name)
{
    // Read before the stored text is erased, as afterwards it would look as if there had been no
    // shortcut.
    const bool had = !shortcut(name).isEmpty();
    // Forgotten first: a settings file that cannot be written leaves the shortcut stored and grabbed.
    if (!SettingsStore(m_defaults).setShortcut(nameString(name), std::nullopt))
        return false;
    m_shortcuts->removeShortcut(GlobalShortcuts::Id(index(name)));
    setError(name, std::nullopt);
    if (had)
        Q_EMIT shortcutChanged(name);
    return true;
}

void HotkeyManager::setGrabsSuspended(bool suspended) { m_shortcuts->setSuspended(suspended); }

void HotkeyManager::setError(Name name, std::optional<ShortcutError> error)
{
    std::optional<ShortcutError>& current = m_errors[index(name)];
    // Errors are compared by code alone: a repeat with the same code but another description keeps
    // the first one, with no new log line or signal.
    const bool same = current.has_value() == error.has_value() && (!error || current->code() == error->code());
    if (same)
        return;
    if (error)
        qCWarning(lcApp, "Global shortcut %s (%s): %s", qPrintable(nameString(name)), qPrintable(shortcutText(name)),
                 qPrintable(error->description()));
    current = std::move(error);
    Q_EMIT shortcutErrorChanged(name);
}

void HotkeyManager::activated(Name name)
{
    // One turn later, so no receiver runs inside the key event's handling; a manager gone by
    // then reports nothing.
    QTimer::singleShot(0, this, [this, name] {
        if (name == Name::adHocQuery)
            Q_EMIT queryTriggered();
        else
            Q_EMIT screenshotTriggered();
    });
}

} // namespace kestu
