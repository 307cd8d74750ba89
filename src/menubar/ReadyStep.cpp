#include "menubar/ReadyStep.h"

#include "menubar/WizardPageParts.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kestu {

ReadyStep::ReadyStep(QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* layout = wizard::centredColumn(this);
    layout->addStretch(1);
    layout->addWidget(wizard::symbol("checkmark.seal.fill", 56, pending::green(), this), 0, Qt::AlignHCenter);
    layout->addWidget(wizard::text(QStringLiteral("You're All Set"), pending::Text::largeTitle, this), 0, Qt::AlignHCenter);
    layout->addWidget(wizard::centredText(QStringLiteral("Kestu lives in your system tray \u2014 look for the owl icon in your "
                                                 "desktop's panel. Click it to start a session or tweak settings."),
                                  pending::Text::title3, pending::secondary(this), this),
                      0, Qt::AlignHCenter);
    layout->addStretch(1);
    QLabel* done = wizard::text(QStringLiteral("Click Done to close this window and start using Kestu."), pending::Text::callout,
                        this);
    pending::setTextColour(done, pending::tertiary(this));
    layout->addWidget(done, 0, Qt::AlignHCenter);
}

} // namespace kestu
