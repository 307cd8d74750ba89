#include "menubar/SetupWizardView.h"

#include "menubar/AWSSetupStep.h"
#include "menubar/KnowledgeBaseStep.h"
#include "menubar/PermissionsStep.h"
#include "menubar/ReadyStep.h"
#include "menubar/WelcomeStep.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestu {

namespace {

// One 8 px dot per step, 6 px apart; the current one in the highlight colour.
class StepDots : public QWidget {
public:
    StepDots(int count, QWidget* parent)
        : QWidget(parent)
        , m_count(count)
    {
        setFixedSize(count * 8 + (count - 1) * 6, 8);
    }

    void setCurrent(int current)
    {
        m_current = current;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor dim = palette().color(QPalette::WindowText);
        dim.setAlphaF(0.5 * 0.3);
        for (int i = 0; i < m_count; ++i) {
            painter.setBrush(i == m_current ? palette().color(QPalette::Highlight) : dim);
            painter.drawEllipse(QRectF(i * 14, 0, 8, 8));
        }
    }

private:
    int m_count;
    int m_current = 0;
};

} // namespace

SetupWizardView::SetupWizardView(std::function<void()> onComplete, UserDefaults& defaults, QWidget* parent)
    : QWidget(parent)
    , m_onComplete(std::move(onComplete))
    , m_defaults(defaults)
{
    setFixedSize(520, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_pageArea = new QWidget(this);
    auto* pageLayout = new QVBoxLayout(m_pageArea);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pageArea, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    auto* bar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(24, 12, 24, 12);
    auto* dots = new StepDots(totalSteps, bar);
    dots->setObjectName(QStringLiteral("stepDots"));
    m_dots = dots;
    m_back = new QPushButton(QStringLiteral("Back"), bar);
    m_back->setObjectName(QStringLiteral("back"));
    m_back->setAutoDefault(false);
    m_next = new QPushButton(QStringLiteral("Next"), bar);
    m_next->setObjectName(QStringLiteral("next"));
    m_next->setAutoDefault(false);
    // Return presses it wherever the focus is.
    m_next->setDefault(true);
    barLayout->addWidget(dots);
    barLayout->addStretch(1);
    barLayout->addWidget(m_back);
    barLayout->addWidget(m_next);
    layout->addWidget(bar);

    connect(m_back, &QPushButton::clicked, this, &SetupWizardView::goBack);
    connect(m_next, &QPushButton::clicked, this, &SetupWizardView::goNext);
    showStep(0);
}

void SetupWizardView::goBack()
{
    if (m_currentStep > 0)
        showStep(m_currentStep - 1);
}

void SetupWizardView::goNext()
{
    if (m_currentStep < totalSteps - 1) {
        showStep(m_currentStep + 1);
        return;
    }
    // "Done". The owner may drop the wizard inside this call: touch nothing afterwards.
    if (m_onComplete)
        m_onComplete();
}

QWidget* SetupWizardView::makePage(int step)
{
    switch (step) {
    case 0: return new WelcomeStep(m_pageArea);
    case 1: return new AWSSetupStep(m_defaults, m_pageArea);
    case 2: return new KnowledgeBaseStep(m_defaults, m_pageArea);
    case 3: return new PermissionsStep(m_pageArea);
    case 4: return new ReadyStep(m_pageArea);
    default: return nullptr;
    }
}

void SetupWizardView::showStep(int step)
{
    if (m_page) {
        m_page->hide();
        m_page->deleteLater();
        m_page = nullptr;
    }
    m_currentStep = step;
    m_page = makePage(step);
    if (m_page) {
        m_page->setObjectName(QStringLiteral("page%1").arg(step));
        m_pageArea->layout()->addWidget(m_page);
        m_page->show();
        // The page's controls come before the navigation buttons in the Tab order.
        QWidget* last = m_page;
        for (QWidget* w = m_page->nextInFocusChain(); w != m_page && m_page->isAncestorOf(w);
             w = w->nextInFocusChain()) {
            if (w->focusPolicy() & Qt::TabFocus)
                last = w;
        }
        if (last != m_page) {
            QWidget::setTabOrder(last, m_back);
            QWidget::setTabOrder(m_back, m_next);
        }
    }
    static_cast<StepDots*>(m_dots)->setCurrent(step);
    m_back->setVisible(step >= 1);
    m_next->setText(step < totalSteps - 1 ? QStringLiteral("Next") : QStringLiteral("Done"));
    // A new page starts with its first input focused, else the default button.
    if (m_page && m_page->focusProxy())
        m_page->focusProxy()->setFocus(Qt::OtherFocusReason);
    else
        m_next->setFocus(Qt::OtherFocusReason);
    Q_EMIT stepChanged(step);
}

} // namespace kestu
