#pragma once
#include <QWidget>

#include <functional>

class QPushButton;
class QVariantAnimation;

namespace kestu {

class UserDefaults;

// The setup wizard's content: the page of the current step above a divider and the navigation
// bar (step dots, "Back", "Next"/"Done"). A page exists only while it shows: each step change
// makes the new page afresh and drops the old one; on screen the old page fades into the new one
// and the lit dot moves, in 0.2 s. Nothing is validated and nothing blocks the way to "Done",
// which calls `onComplete`.
class SetupWizardView : public QWidget {
    Q_OBJECT
public:
    static constexpr int totalSteps = 5;
    static constexpr int transitionMs = 200;

    SetupWizardView(std::function<void()> onComplete, UserDefaults& defaults, QWidget* parent = nullptr);

    int currentStep() const { return m_currentStep; }
    QWidget* page() const { return m_page; }
    QPushButton* nextButton() const { return m_next; }
    // Whether the pages are still fading from the last step change.
    bool isTransitioning() const;

    void goBack();
    void goNext();

Q_SIGNALS:
    void stepChanged(int step);

private:
    void showStep(int step);
    QWidget* makePage(int step);

    std::function<void()> m_onComplete;
    UserDefaults& m_defaults;
    int m_currentStep = 0;
    QWidget* m_pageArea;
    QWidget* m_page = nullptr;
    QWidget* m_dots;
    QWidget* m_fade;
    QVariantAnimation* m_transition;
    QPushButton* m_back;
    QPushButton* m_next;
};

} // namespace kestu
