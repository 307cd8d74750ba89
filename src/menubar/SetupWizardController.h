#pragma once
#include "app/PanelServices.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QDialog;

namespace kestu {

class UserDefaults;

// Owns the first-run setup wizard "Welcome to Kestu": a non-modal fixed-size dialog of 520 × 480,
// made on the first show(), centred then, and kept when closed. "Done" stores
// "hasCompletedSetup", closes the window and then calls `onComplete` once; the close button
// only closes it. The owner may drop the controller (deleteLater) from inside `onComplete`.
class SetupWizardController final : public QObject, public SetupWizardControllerProtocol {
    Q_OBJECT
public:
    SetupWizardController(std::function<void()> onComplete, UserDefaults& defaults, QObject* parent = nullptr);
    explicit SetupWizardController(std::function<void()> onComplete, QObject* parent = nullptr);
    ~SetupWizardController() override;

    void show() override;

    // The window, once made.
    QDialog* window() const;

private:
    void complete();

    std::function<void()> m_onComplete;
    UserDefaults& m_defaults;
    QPointer<QDialog> m_window;
};

} // namespace kestu
