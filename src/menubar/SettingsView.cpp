#include "menubar/SettingsView.h"

#include "menubar/AWSTab.h"
#include "menubar/GeneralTab.h"
#include "menubar/KnowledgeBaseTab.h"

namespace kestu {

SettingsView::SettingsView(UserDefaults& defaults, QWidget* parent)
    : QTabWidget(parent)
{
    setFixedSize(500, 500);
    setDocumentMode(false);
    addTab(new GeneralTab(defaults, LaunchAtLogin(), this), QStringLiteral("General"));
    addTab(new AWSTab(defaults, this), QStringLiteral("AWS"));
    addTab(new KnowledgeBaseTab(defaults, this), QStringLiteral("Knowledge Base"));
    setCurrentIndex(0);
}

} // namespace kestu
