/*
 * Switches the wizard between its pages and animates a switch with pictures of the pages, not the
 * pages themselves. Back and Next both lead to showStep(), which drops the old page, has
 * makePage() build the new one, and then sets the Tab order, the buttons and the focus. One
 * animation drives the fade over the page area and the dots with the same progress from 0 to 1.
 * The step itself changes at once, so a click during a fade starts the next change from what is on
 * screen.
 */
#include "menubar/SetupWizardView.h"

#include "menubar/AWSSetupStep.h"
#include "menubar/KnowledgeBaseStep.h"
#include "menubar/PermissionsStep.h"
#include "menubar/ReadyStep.h"
#include "menubar/WelcomeStep.h"

#include <QEasingCurve>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace kestu {

namespace {

// One 8 px dot per step, 6 px apart; the current one in the highlight colour. A step change
// moves the colour from the previous dot to the new one as the page transition runs.
class StepDots : public QWidget {
public:
    StepDots(int count, QWidget* parent)
        : QWidget(parent)
        , m_count(count)
    {
        // For five steps this is 5 × 8 + 4 × 6 = 64 px. paintEvent() places a dot every 14 px, so
        // the last one spans 56 to 64 and ends at the edge.
        setFixedSize(count * 8 + (count - 1) * 6, 8);
    }

    void setCurrent(int current)
    {
        // To be called once per step change: a second call with the same step would make previous
        // and current equal, and the colour would no longer move.
        m_previous = m_current;
        m_current = current;
        update();
    }

    // 0: as before the change, 1: the change done.
    void setProgress(qreal progress)
    {
        m_progress = progress;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QColor lit = palette().color(QPalette::Highlight);
        QColor dim = palette().color(QPalette::WindowText);
        dim.setAlphaF(0.5 * 0.3);
        for (int i = 0; i < m_count; ++i) {
            const QColor from = i == m_previous ? lit : dim;
            const QColor to = i == m_current ? lit : dim;
            painter.setBrush(mix(from, to, m_progress));
            painter.drawEllipse(QRectF(i * 14, 0, 8, 8));
        }
    }

private:
    static QColor mix(const QColor& a, const QColor& b, qreal t)
    {
        if (t >= 1.0 || a == b)
            return b;
        // Alpha is mixed too: halfway between an opaque highlight and the dim colour's 0.15 it is
        // 0.575.
        const auto at = [t](float x, float y) { return x + (y - x) * float(t); };
        return QColor::fromRgbF(at(a.redF(), b.redF()), at(a.greenF(), b.greenF()), at(a.blueF(), b.blueF()),
                                at(a.alphaF(), b.alphaF()));
    }

    int m_count;
    int m_current = 0;
    int m_previous = 0;
    qreal m_progress = 1.0;
};

// Covers the page area while the pages change: the page that was shown fades out as the new one
// fades in. Clicks pass through to the new page, which is already in place below.
class PageFade : public QWidget {
public:
    explicit PageFade(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

    void start(QPixmap from, QPixmap to)
    {
        m_from = std::move(from);
        m_to = std::move(to);
        m_progress = 0.0;
        setGeometry(parentWidget()->rect());
        // A page made after the fade is stacked above it; without this the fade would run hidden
        // behind the new page.
        raise();
        show();
    }

    void setProgress(qreal progress)
    {
        m_progress = progress;
        update();
    }

    void finish()
    {
        hide();
        m_from = {};
        m_to = {};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Hides the live page below, so only the pictures show. At progress 0.5 two opaque
        // pictures weigh 0.25 (old) and 0.5 (new) over this background.
        painter.fillRect(rect(), palette().color(QPalette::Window));
        painter.setOpacity(1.0 - m_progress);
        painter.drawPixmap(0, 0, m_from);
        painter.setOpacity(m_progress);
        painter.drawPixmap(0, 0, m_to);
    }

private:
    QPixmap m_from;
    QPixmap m_to;
    qreal m_progress = 0.0;
};

// Ease in and out: slow at both ends.
QEasingCurve easeInOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // Two control points, then the end point, which has to be (1, 1). The control points mirror
    // each other about the middle, so half the time gives half the progress.
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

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
    // In a dialog an auto-default button becomes the default while it has the focus. With this
    // off, Return still presses Next when Back is focused.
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

    m_fade = new PageFade(m_pageArea);
    m_transition = new QVariantAnimation(this);
    m_transition->setObjectName(QStringLiteral("pageTransition"));
    m_transition->setDuration(transitionMs);
    m_transition->setEasingCurve(easeInOut());
    m_transition->setStartValue(0.0);
    m_transition->setEndValue(1.0);
    // The header knows the fade and the dots only as QWidget, since their types are local to this
    // file. The casts hold because the constructor assigns exactly these types.
    connect(m_transition, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        static_cast<PageFade*>(m_fade)->setProgress(value.toReal());
        static_cast<StepDots*>(m_dots)->setProgress(value.toReal());
    });
    connect(m_transition, &QVariantAnimation::finished, this, [this] {
        static_cast<PageFade*>(m_fade)->finish();
        static_cast<StepDots*>(m_dots)->setProgress(1.0);
    });

    connect(m_back, &QPushButton::clicked, this, &SetupWizardView::goBack);
    connect(m_next, &QPushButton::clicked, this, &SetupWizardView::goNext);
    // Last, because showStep() uses the page area, fade, animation, dots and both buttons made
    // above. The view is not visible yet, so the first page appears without a fade.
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

// The page becomes a child of the page area and lives until showStep() drops it. The cases have to
// match totalSteps: a further step needs its case here as well, or showStep() would leave the area
// empty.
QWidget* SetupWizardView::makePage(int step)
{
    switch (step) {
    case 0: return new WelcomeStep(m_pageArea);
    case 1: {
        auto* page = new AWSSetupStep(m_defaults, m_pageArea);
        page->setFocusAfterPass(m_next);
        return page;
    }
    case 2: return new KnowledgeBaseStep(m_defaults, m_pageArea);
    case 3: return new PermissionsStep(m_pageArea);
    case 4: return new ReadyStep(m_pageArea);
    default: return nullptr;
    }
}

bool SetupWizardView::isTransitioning() const
{
    return m_transition->state() != QAbstractAnimation::Stopped;
}

void SetupWizardView::showStep(int step)
{
    // The change of page and dots is animated once the window shows; the state changes at once.
    const bool animate = isVisible() && m_page;
    QPixmap before;
    if (animate)
        before = m_pageArea->grab();   // as shown now, a running fade included
    // Stopping early does not emit finished, so the fade is put away by hand. This has to follow
    // the grab above, which would otherwise miss a running fade.
    m_transition->stop();
    static_cast<PageFade*>(m_fade)->finish();
    if (m_page) {
        // The old page stays in the layout until the event loop deletes it; hidden, it takes no
        // room beside the new one.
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
        // Follows the focus chain from the page until it leaves the page's descendants,
        // remembering the last widget that takes Tab. With a field, a label and a second field,
        // that is the second field, and the order becomes second field, Back, Next. A page without
        // such a widget leaves the order as it was.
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
    auto* dots = static_cast<StepDots*>(m_dots);
    dots->setCurrent(step);
    if (animate) {
        // Gives the new page its final size now instead of at a later layout pass, so the picture
        // taken next matches what the fade reveals.
        m_pageArea->layout()->activate();
        static_cast<PageFade*>(m_fade)->start(before, m_pageArea->grab());
        dots->setProgress(0.0);
        m_transition->start();
    } else {
        dots->setProgress(1.0);
    }
    // Done before the focus is placed: returning to step 0 hides Back, and hiding a focused button
    // makes Qt pass the focus elsewhere.
    m_back->setVisible(step >= 1);
    m_next->setText(step < totalSteps - 1 ? QStringLiteral("Next") : QStringLiteral("Done"));
    // A new page starts with its first input focused, else the default button.
    if (m_page && m_page->focusProxy())
        m_page->focusProxy()->setFocus(Qt::OtherFocusReason);
    else
        m_next->setFocus(Qt::OtherFocusReason);
    // Sent last, so a listener already sees the new step, page and running transition. The signal
    // for step 0 comes from the constructor, before a caller can connect.
    Q_EMIT stepChanged(step);
}

} // namespace kestu
