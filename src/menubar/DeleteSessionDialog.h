#pragma once
#include <QMessageBox>

class QPushButton;

namespace kestu {

// Asks before a past session's folder is deleted for good: "Delete" (the default button) or
// "Cancel". As wide as its title bar needs (see WindowHelpers::minimumDialogWidth).
class DeleteSessionDialog : public QMessageBox {
    Q_OBJECT
public:
    explicit DeleteSessionDialog(QWidget* parent = nullptr);

    // Whether "Delete" closed the dialog.
    bool confirmed() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPushButton* m_delete;
    bool m_widened = false;
};

} // namespace kestu
