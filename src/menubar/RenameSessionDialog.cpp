/*
 * Asks for a session name and leaves the renaming to the caller. The dialog only accepts or
 * rejects; text() then returns the field exactly as typed, and cleanedName() turns such text into
 * a name or into none.
 */
#include "menubar/RenameSessionDialog.h"

#include "ui/Theme.h"
#include "ui/WindowHelpers.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestu {

RenameSessionDialog::RenameSessionDialog(const QString& name, const QString& placeholder, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Rename Session"));
    auto* column = new QVBoxLayout(this);
    auto* message = new QLabel(QStringLiteral("Rename Session"), this);
    message->setFont(Theme::font(Theme::TextStyle::headline));
    column->addWidget(message);
    auto* info = new QLabel(QStringLiteral("Enter a name for this session. Leave empty to use the date."), this);
    info->setWordWrap(true);
    column->addWidget(info);
    m_field = new QLineEdit(name, this);
    m_field->setPlaceholderText(placeholder);
    m_field->setFixedHeight(24);
    m_field->setAccessibleName(QStringLiteral("Session name"));
    column->addWidget(m_field);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* save = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    // With auto-default off for Cancel and Save as the default, Enter in the field saves.
    cancel->setAutoDefault(false);
    save->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    m_field->setFocus();
    // Reads the window title, so it has to follow setWindowTitle().
    setMinimumWidth(WindowHelpers::minimumDialogWidth(windowTitle()));
}

QString RenameSessionDialog::text() const
{
    return m_field->text();
}

std::optional<QString> RenameSessionDialog::cleanedName(const QString& typed)
{
    qsizetype start = 0;
    qsizetype end = typed.size();
    // Only spaces and tabs count as blank, and only at the ends: "\t My call " becomes "My call".
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(typed.at(start)))
        ++start;
    while (end > start && blank(typed.at(end - 1)))
        --end;
    // Text that is empty or all blanks brings both ends together, and no value stands for "use the
    // date".
    if (start == end)
        return std::nullopt;
    return typed.mid(start, end - start);
}

} // namespace kestu
