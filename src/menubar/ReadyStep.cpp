/*
 * Builds the closing page of the wizard once, in the constructor: a symbol, a heading and a hint
 * in the middle, with a last instruction below. It keeps no state and connects no signals.
 */
#include "menubar/ReadyStep.h"

#include "menubar/WizardPageParts.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kestu {

ReadyStep::ReadyStep(QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* layout = wizard::centredColumn(this);
    // This stretch and the equal one further down share the spare height, which centres the symbol
    // and texts between them and pushes the final line to the bottom.
    layout->addStretch(1);
    layout->addWidget(wizard::symbol("checkmark.seal.fill", 56, StandardColors::green(), this), 0, Qt::AlignHCenter);
    layout->addWidget(styledLabel(QStringLiteral("You're All Set"), Theme::TextStyle::largeTitle, this), 0, Qt::AlignHCenter);
    layout->addWidget(wizard::centredText(QStringLiteral("Kestu lives in your system tray \u2014 look for the owl icon in your "
                                                 "desktop's panel. Click it to start a session or tweak settings."),
                                  Theme::TextStyle::title3, Theme::secondary(), this),
                      0, Qt::AlignHCenter);
    layout->addStretch(1);
    QLabel* done = styledLabel(QStringLiteral("Click Done to close this window and start using Kestu."), Theme::TextStyle::callout,
                        this);
    setTextColour(done, Theme::secondary());
    layout->addWidget(done, 0, Qt::AlignHCenter);
}

} // namespace kestu
