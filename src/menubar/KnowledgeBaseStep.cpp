/*
 * Builds a page that shows the stored knowledge-base folder and lets the user pick another. A
 * click goes through chooseDirectory to the chooser, whose chosen signal writes the path to the
 * store. The label is not set at that point: it follows when the defaults report the change and
 * refresh runs, so it shows what is stored and not what was asked for.
 */
#include "menubar/KnowledgeBaseStep.h"

#include "menubar/FolderChooser.h"
#include "menubar/PathLabel.h"
#include "menubar/WizardPageParts.h"
#include "model/SettingsStore.h"
#include "platform/UserDefaults.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestu {

// The chooser is a child of this page, so it is destroyed with it and takes a dialog that is still
// open along.
KnowledgeBaseStep::KnowledgeBaseStep(UserDefaults& defaults, QWidget* parent)
    : QWidget(parent)
    , m_defaults(defaults)
    , m_chooser(new FolderChooser(this))
{
    QVBoxLayout* layout = wizard::formColumn(
        this, QStringLiteral("Optional - Knowledge Base"),
        QStringLiteral("Point Kestu to a folder with context files about your customers, projects, or domains. This "
                       "enriches AI insight cards with relevant background."));
    wizard::addWithSpace(layout, styledLabel(QStringLiteral("Directory Path"), Theme::TextStyle::headline, this), 6);

    auto* row = new QWidget(this);
    // The same limit as the notes below, so that the row and the wrapped texts end at one edge at
    // most.
    row->setMaximumWidth(400);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(8);
    m_path = new PathLabel(true, row);
    m_path->setObjectName(QStringLiteral("kbPath"));
    m_path->setAccessibleName(QStringLiteral("Directory Path"));
    m_browse = new QPushButton(QStringLiteral("Browse..."), row);
    m_browse->setObjectName(QStringLiteral("browse"));
    // In a QDialog, an auto-default button can take over the Enter key; switching that off keeps
    // Enter from opening the chooser that way.
    m_browse->setAutoDefault(false);
    // The stretch gives the path all the width the button leaves over.
    rowLayout->addWidget(m_path, 1);
    rowLayout->addWidget(m_browse);
    layout->addWidget(row);
    // No focus proxy: the folder is optional, so the page opens with the focus on the wizard's
    // "Next", where Space goes on instead of opening the chooser.

    // Only Markdown files are loaded into the knowledge base.
    QLabel* what = styledLabel(QStringLiteral("Add text files (.md) with information about your customers, projects, "
                                               "or domains. Files are loaded at session start."),
                                Theme::TextStyle::caption, Theme::secondary(), this);
    what->setWordWrap(true);
    what->setMaximumWidth(400);
    layout->addSpacing(8);
    layout->addWidget(what);
    QLabel* cost = styledLabel(QStringLiteral("Large KB files increase token usage and AWS cost per session. Leave "
                                               "as default if unsure."),
                                Theme::TextStyle::caption, StandardColors::orange(), this);
    cost->setWordWrap(true);
    cost->setMaximumWidth(400);
    layout->addSpacing(4);
    layout->addWidget(cost);
    layout->addStretch(1);

    connect(m_browse, &QPushButton::clicked, this, &KnowledgeBaseStep::chooseDirectory);
    connect(m_chooser, &FolderChooser::chosen, this, [this](const QString& folder) {
        SettingsStore(m_defaults).setKbPath(folder);
    });
    // Fills the label now, since the change signal only reports what happens later.
    refresh({});
    connect(&m_defaults, &UserDefaults::changed, this, &KnowledgeBaseStep::refresh);
}

void KnowledgeBaseStep::chooseDirectory()
{
    // Passes the stored path and not the label's text, which displayPath may have shortened.
    m_chooser->open(SettingsStore(m_defaults).kbPath());
}

void KnowledgeBaseStep::refresh(const QString& key)
{
    if (key.isEmpty() || key == QLatin1String(SettingsStore::Key::kbPath))
        m_path->setText(displayPath(SettingsStore(m_defaults).kbPath()));
}

} // namespace kestu
