#include "menubar/DeleteSessionDialog.h"

#include "ui/WindowHelpers.h"

#include <QGridLayout>
#include <QPushButton>
#include <QSpacerItem>

namespace kestu {

DeleteSessionDialog::DeleteSessionDialog(QWidget* parent)
    : QMessageBox(QMessageBox::Critical, QStringLiteral("Delete Session?"), QStringLiteral("Delete Session?"),
                  QMessageBox::NoButton, parent)
{
    setInformativeText(QStringLiteral("This will permanently delete all session files including transcripts, cards, and screenshots."));
    m_delete = addButton(QStringLiteral("Delete"), QMessageBox::AcceptRole);
    addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    setDefaultButton(m_delete);
}

bool DeleteSessionDialog::confirmed() const
{
    return clickedButton() == m_delete;
}

void DeleteSessionDialog::showEvent(QShowEvent* event)
{
    // A message box fixes its own size from its contents as it shows, narrower than the window
    // manager's title bar needs: a spacer across its grid holds it at the least width.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()); grid && !std::exchange(m_widened, true)) {
        const QMargins margins = grid->contentsMargins();
        const int width = WindowHelpers::minimumDialogWidth(windowTitle()) - margins.left() - margins.right();
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
    QMessageBox::showEvent(event);
}

} // namespace kestu
