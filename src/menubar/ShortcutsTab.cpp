/*
 * Builds the settings page for the two global shortcuts and keeps a caption under each in step
 * with whether that shortcut exists. The starting state comes from the hotkey manager; after that
 * each recorder's shortcutChanged signal updates one flag, and updateCaptions() rewrites the
 * captions from the flags. The page itself stores no key combination, just the two flags.
 */
#include "menubar/ShortcutsTab.h"

#include "app/HotkeyManager.h"
#include "menubar/SettingsRows.h"
#include "menubar/ShortcutRecorder.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kestu {

// Both recorders keep a reference to the manager, so it must outlive this tab.
ShortcutsTab::ShortcutsTab(HotkeyManager& manager, QWidget* parent)
    : QWidget(parent)
    , m_hasQueryShortcut(!manager.shortcut(HotkeyManager::Name::adHocQuery).isEmpty())
    , m_hasScreenshotShortcut(!manager.shortcut(HotkeyManager::Name::captureScreenshot).isEmpty())
{
    QVBoxLayout* layout = makeSettingsTabLayout(this);
    layout->addWidget(new SectionHeader(QStringLiteral("Global Shortcuts"), this));

    auto* query = new ShortcutRecorder(manager, HotkeyManager::Name::adHocQuery, this);
    layout->addWidget(new SettingsRow(ShortcutRecorder::label(HotkeyManager::Name::adHocQuery), query, this));
    addMessageLine(layout, query);
    // The caption starts without text; updateCaptions() at the end of the constructor fills it.
    m_queryCaption = new SettingsCaption({}, false, false, this);
    m_queryCaption->setObjectName(QStringLiteral("queryCaption"));
    layout->addWidget(m_queryCaption);
    layout->addWidget(new SettingsDivider(this));

    auto* screenshot = new ShortcutRecorder(manager, HotkeyManager::Name::captureScreenshot, this);
    layout->addWidget(
        new SettingsRow(ShortcutRecorder::label(HotkeyManager::Name::captureScreenshot), screenshot, this));
    addMessageLine(layout, screenshot);
    m_screenshotCaption = new SettingsCaption({}, false, false, this);
    m_screenshotCaption->setObjectName(QStringLiteral("screenshotCaption"));
    layout->addWidget(m_screenshotCaption);
    layout->addStretch(1);

    // Passing this tab as the context object ends the connection when the tab is destroyed, so the
    // lambda cannot run on a dead tab.
    connect(query, &ShortcutRecorder::shortcutChanged, this, [this](bool has) {
        m_hasQueryShortcut = has;
        updateCaptions();
    });
    connect(screenshot, &ShortcutRecorder::shortcutChanged, this, [this](bool has) {
        m_hasScreenshotShortcut = has;
        updateCaptions();
    });
    // The connections report later changes; without this call both captions would stay blank until
    // the user records or clears something.
    updateCaptions();
}

void ShortcutsTab::addMessageLine(QVBoxLayout* layout, ShortcutRecorder* recorder)
{
    auto* line = new QHBoxLayout;
    // The left margin is the row's label width plus its spacing, which puts the message under the
    // field and not under the row's label.
    line->setContentsMargins(SettingsRow::labelWidth + SettingsRow::spacing, 0, 0, 0);
    // The label becomes a child of the tab, although the recorder still holds a pointer to it and
    // sets its text.
    recorder->messageLabel()->setParent(this);
    line->addWidget(recorder->messageLabel());
    line->addStretch(1);
    layout->addLayout(line);
}

// Rewrites both captions whichever flag changed. The warning state is the inverse of the flag.
void ShortcutsTab::updateCaptions()
{
    m_queryCaption->setText(m_hasQueryShortcut ? QStringLiteral("Opens a floating text field. Type a question and "
                                                                "press Return for an AI answer card.")
                                               : QStringLiteral("Record a shortcut to open the AI query panel from "
                                                                "anywhere."));
    m_queryCaption->setWarn(!m_hasQueryShortcut);
    m_screenshotCaption->setText(m_hasScreenshotShortcut ? QStringLiteral("Captures the selected window and sends it "
                                                                          "to the AI in the next evaluation cycle.")
                                                         : QStringLiteral("Record a shortcut to capture the selected "
                                                                          "window."));
    m_screenshotCaption->setWarn(!m_hasScreenshotShortcut);
}

} // namespace kestu
