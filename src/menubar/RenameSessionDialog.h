#pragma once
#include <QDialog>

#include <optional>

class QLineEdit;

namespace kestu {

// Asks for a past session's new name: "Save" (the default button) or "Cancel". As wide as its
// title bar needs (see WindowHelpers::minimumDialogWidth).
class RenameSessionDialog : public QDialog {
    Q_OBJECT
public:
    // `name` fills the field; `placeholder` (the session's date) shows while it is empty.
    RenameSessionDialog(const QString& name, const QString& placeholder, QWidget* parent = nullptr);

    QString text() const;

    // The name to store for what was typed: spaces and tabs trimmed at both ends (line breaks
    // kept); nothing when that leaves it empty, so the title returns to the date.
    static std::optional<QString> cleanedName(const QString& typed);

private:
    QLineEdit* m_field;
};

} // namespace kestu
