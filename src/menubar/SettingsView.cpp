#include "menubar/SettingsView.h"

#include "menubar/AWSTab.h"
#include "menubar/GeneralTab.h"
#include "menubar/KnowledgeBaseTab.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

namespace kestu {

SettingsView::SettingsView(UserDefaults& defaults, QWidget* parent)
    : QTabWidget(parent)
{
    setFixedSize(500, 500);
    setDocumentMode(false);
    const QColor tint = Theme::primary();
    addTab(new GeneralTab(defaults, LaunchAtLogin(), this), Icons::icon(QStringLiteral("gearshape"), tint),
           QStringLiteral("General"));
    addTab(new AWSTab(defaults, this), Icons::icon(QStringLiteral("cloud"), tint), QStringLiteral("AWS"));
    addTab(new KnowledgeBaseTab(defaults, this), Icons::icon(QStringLiteral("book.closed"), tint),
           QStringLiteral("Knowledge Base"));
    setCurrentIndex(0);
}

} // namespace kestu
