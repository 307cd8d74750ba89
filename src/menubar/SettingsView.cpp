/*
 * Fills the tab widget once, in the constructor, and gives each tab the service it works with: the
 * settings store for General, AWS and Knowledge Base, the hotkey manager for Shortcuts.
 */
#include "menubar/SettingsView.h"

#include "menubar/AWSTab.h"
#include "menubar/GeneralTab.h"
#include "menubar/KnowledgeBaseTab.h"
#include "menubar/ShortcutsTab.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

namespace kestu {

SettingsView::SettingsView(UserDefaults& defaults, HotkeyManager& hotkeys, QWidget* parent)
    : QTabWidget(parent)
{
    setFixedSize(500, 500);
    setDocumentMode(false);
    const QColor tint = Theme::primary();
    addTab(new GeneralTab(defaults, LaunchAtLogin(), this), Icons::icon(QStringLiteral("gearshape"), tint),
           QStringLiteral("General"));
    addTab(new AWSTab(defaults, this), Icons::icon(QStringLiteral("cloud"), tint), QStringLiteral("AWS"));
    addTab(new ShortcutsTab(hotkeys, this), Icons::icon(QStringLiteral("keyboard"), tint), QStringLiteral("Shortcuts"));
    addTab(new KnowledgeBaseTab(defaults, this), Icons::icon(QStringLiteral("book.closed"), tint),
           QStringLiteral("Knowledge Base"));
    // Indexes follow the order of the addTab() calls, so 0 is General only while it is added
    // first.
    setCurrentIndex(0);
}

} // namespace kestu
