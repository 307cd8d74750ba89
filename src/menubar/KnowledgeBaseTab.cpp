/*
 * Builds a page that shows the stored knowledge-base folder, lets the user choose another and
 * confirms a successful save. The button opens the chooser, and its chosen signal leads to
 * store(), which writes the path and reveals the note. The path label is updated separately by
 * refresh, which runs once during construction and then whenever the defaults report a change to
 * this setting.
 */
#include "menubar/KnowledgeBaseTab.h"

#include "menubar/FolderChooser.h"
#include "menubar/LabelStyle.h"
#include "menubar/PathLabel.h"
#include "menubar/SettingsRows.h"
#include "model/SettingsStore.h"
#include "platform/UserDefaults.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestu {

KnowledgeBaseTab::KnowledgeBaseTab(UserDefaults& defaults, QWidget* parent)
    : QWidget(parent)
    , m_defaults(defaults)
    , m_chooser(new FolderChooser(this))
{
    QVBoxLayout* layout = makeSettingsTabLayout(this);
    layout->addWidget(new SectionHeader(QStringLiteral("Customer Knowledge Base"), this));

    auto* directory = new QWidget(this);
    // Path and button share this fixed width, so a long path cannot push the button out of place.
    directory->setFixedWidth(280);
    auto* directoryLayout = new QHBoxLayout(directory);
    directoryLayout->setContentsMargins(0, 0, 0, 0);
    directoryLayout->setSpacing(6);
    m_path = new PathLabel(false, directory);
    m_path->setObjectName(QStringLiteral("kbPath"));
    m_path->setAccessibleName(QStringLiteral("Directory"));
    m_choose = new QPushButton(QStringLiteral("Choose..."), directory);
    m_choose->setObjectName(QStringLiteral("chooseDirectory"));
    // Must follow the setting of the text, because the button's width is measured from it.
    fitSmallButton(m_choose);
    directoryLayout->addWidget(m_path, 1);
    directoryLayout->addWidget(m_choose);
    layout->addWidget(new SettingsRow(QStringLiteral("Directory"), directory, this));

    m_savedNote = new SettingsCaption(QStringLiteral("Saved. Will load on next session start."), false, true, this);
    m_savedNote->setObjectName(QStringLiteral("savedNote"));
    // A hidden widget takes no room in the layout, so the captions below sit higher until the note
    // appears.
    m_savedNote->hide();
    layout->addWidget(m_savedNote);
    layout->addWidget(new SettingsCaption(QStringLiteral("Markdown files from this directory enrich AI cards with "
                                                         "customer-specific context (org structure, architectures, "
                                                         "challenges, etc.)."),
                                          false, false, this));
    layout->addWidget(new SettingsCaption(QStringLiteral("Large KB files increase token usage and AWS cost each "
                                                         "session. Leave as default (empty folder) if unsure."),
                                          true, false, this));
    layout->addStretch(1);
    layout->addWidget(new SettingsFooter(sessionStartFooterText(), this));

    // The path is read at each click, so the dialog starts from the folder stored at that moment.
    connect(m_choose, &QPushButton::clicked, this,
            [this] { m_chooser->open(SettingsStore(m_defaults).kbPath()); });
    connect(m_chooser, &FolderChooser::chosen, this, &KnowledgeBaseTab::store);
    refresh({});
    connect(&m_defaults, &UserDefaults::changed, this, &KnowledgeBaseTab::refresh);
}

void KnowledgeBaseTab::refresh(const QString& key)
{
    if (key.isEmpty() || key == QLatin1String(SettingsStore::Key::kbPath))
        m_path->setText(displayPath(SettingsStore(m_defaults).kbPath()));
}

// A refused write returns early and leaves the note as it was, so a confirmation from an earlier
// choice stays visible.
void KnowledgeBaseTab::store(const QString& folder)
{
    if (!SettingsStore(m_defaults).setKbPath(folder))
        return;
    // Nothing sets this back to false, so later choices find the note already showing.
    m_saved = true;
    m_savedNote->show();
}

} // namespace kestu
