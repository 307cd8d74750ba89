/*
 * Shows one row per permission and keeps both current through repeated background checks. Showing
 * the page, the poll timer and a row's button all lead to refreshStatuses(), which allows one
 * check at a time and folds requests made meanwhile into a single further check. runCheck() waits
 * for the report, stores it, updates the rows and, if a button asked for it, explains what is
 * still missing. All flags are touched on the page's side, never on the worker.
 */
#include "menubar/PermissionsStep.h"

#include "core/SerialWorker.h"
#include "menubar/WizardPageParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

namespace kestu {

PermissionRow::PermissionRow(const char* icon, const QString& label, const QString& description, QWidget* parent)
    : QWidget(parent)
    , m_label(label)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    QLabel* symbol = wizard::symbol(icon, 22, Theme::secondary(), this);
    symbol->setFixedWidth(32);
    layout->addWidget(symbol);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(styledLabel(label, Theme::TextStyle::headline, this));
    texts->addWidget(styledLabel(description, Theme::TextStyle::caption, Theme::secondary(), this));
    layout->addLayout(texts);
    layout->addStretch(1);

    m_granted = new QWidget(this);
    m_granted->setObjectName(QStringLiteral("granted"));
    auto* grantedLayout = new QHBoxLayout(m_granted);
    grantedLayout->setContentsMargins(0, 0, 0, 0);
    grantedLayout->setSpacing(4);
    grantedLayout->addWidget(wizard::symbol("checkmark.circle.fill", 14, StandardColors::green(), m_granted));
    grantedLayout->addWidget(styledLabel(QStringLiteral("Granted"), Theme::TextStyle::callout, StandardColors::green(),
                                         m_granted));
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("rowAction"));
    // Push buttons in a dialog are auto-default; with that off, Enter does not set off a row's
    // action.
    m_button->setAutoDefault(false);
    layout->addWidget(m_granted);
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &PermissionRow::actionRequested);
    // Needs both the granted label and the button to exist, so it comes last. Until the first
    // report the row shows "Continue".
    setStatus(PermissionStatus::unknown);
}

void PermissionRow::setStatus(PermissionStatus status)
{
    m_status = status;
    const bool granted = status == PermissionStatus::granted;
    m_granted->setVisible(granted);
    m_button->setVisible(!granted);
    m_button->setText(status == PermissionStatus::denied ? QStringLiteral("Open Settings")
                                                         : QStringLiteral("Continue"));
    // Runs after the text is set, as the label changes with the status.
    fitSmallButton(m_button);
}

void PermissionRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.05);
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(background, fill);
}

PermissionsStep::PermissionsStep(QWidget* parent)
    : QWidget(parent)
    , m_worker(std::make_shared<SerialWorker>(QStringLiteral("Kestu service check")))
    , m_poll(new QTimer(this))
{
    QVBoxLayout* layout = wizard::formColumn(
        this, QStringLiteral("System Permissions"),
        QStringLiteral("Kestu needs access to a few system services to capture audio and display the HUD overlay. "
                       "You can grant these now or later."));
    auto* rows = new QVBoxLayout;
    rows->setSpacing(16);
    m_microphone = new PermissionRow("mic.fill", QStringLiteral("Microphone"),
                                     QStringLiteral("Capture meeting audio for transcription"), this);
    m_microphone->setObjectName(QStringLiteral("microphone"));
    m_screenRecording = new PermissionRow("rectangle.dashed.badge.record", QStringLiteral("Screen Recording"),
                                          QStringLiteral("Capture system audio from meetings for transcription"), this);
    m_screenRecording->setObjectName(QStringLiteral("screenRecording"));
    rows->addWidget(m_microphone);
    rows->addWidget(m_screenRecording);
    layout->addLayout(rows);
    layout->addSpacing(20);
    QLabel* footnote = styledLabel(QStringLiteral("All features degrade gracefully \u2014 you can still use Kestu "
                                                  "without granting all permissions."),
                                   Theme::TextStyle::caption, Theme::secondary(), this);
    footnote->setWordWrap(true);
    layout->addWidget(footnote);
    layout->addStretch(1);

    connect(m_microphone, &PermissionRow::actionRequested, this, [this] { rowAction(Row::microphone); });
    connect(m_screenRecording, &PermissionRow::actionRequested, this, [this] { rowAction(Row::screenRecording); });
    m_poll->setObjectName(QStringLiteral("statusPoll"));
    m_poll->setInterval(pollInterval);
    connect(m_poll, &QTimer::timeout, this, &PermissionsStep::refreshStatuses);
}

// A check still running keeps the worker alive until it ends; nothing waits for it here.
PermissionsStep::~PermissionsStep() = default;

PermissionStatus PermissionsStep::micStatus() const { return m_report.microphone.status; }
PermissionStatus PermissionsStep::screenStatus() const { return m_report.screenRecording.status; }

void PermissionsStep::showEvent(QShowEvent*)
{
    // The timer first fires after a full interval, so without this call the page would show old
    // statuses for 2 seconds.
    refreshStatuses();
    m_poll->start();
}

void PermissionsStep::hideEvent(QHideEvent*)
{
    // Only the polling ends here; a check already running still delivers its report.
    m_poll->stop();
}

void PermissionsStep::refreshStatuses()
{
    // However many requests arrive during a check, they set one flag and lead to one more check.
    if (m_checking) {
        m_checkAgain = true;
        return;
    }
    m_checking = true;
    // A QCoro task starts at once and runs on after its returned handle is dropped, so nothing
    // needs to store it.
    runCheck(QPointer<PermissionsStep>(this), m_worker);
}

// Static, with a guarded pointer instead of `this`, because the page can be destroyed while the
// check is awaited.
QCoro::Task<void> PermissionsStep::runCheck(QPointer<PermissionsStep> page, std::shared_ptr<SerialWorker> worker)
{
    auto check = PermissionChecker::check(std::move(worker));
    const PermissionReport report = co_await check;
    // Applied only while the page exists.
    if (!page)
        co_return;
    // Must be cleared before refreshStatuses() is called below, which would otherwise only set
    // m_checkAgain again and start nothing.
    page->m_checking = false;
    page->apply(report);
    // A waiting request goes first and leaves m_remedyAfterCheck in place, so the remedy is judged
    // by a check that began after the click, not by one already under way.
    if (page->m_checkAgain) {
        page->m_checkAgain = false;
        page->refreshStatuses();
        co_return;
    }
    // Taking the row out empties the member, so one click shows at most one message and later
    // polls stay silent.
    if (const std::optional<Row> row = std::exchange(page->m_remedyAfterCheck, std::nullopt)) {
        if (page->check(*row).status != PermissionStatus::granted)
            page->showRemedy(*row);
    }
}

void PermissionsStep::apply(const PermissionReport& report)
{
    // Stored before the signal, so a slot that calls micStatus() or screenStatus() reads the new
    // values.
    m_report = report;
    m_microphone->setStatus(report.microphone.status);
    m_screenRecording->setStatus(report.screenRecording.status);
    Q_EMIT statusesChanged();
}

void PermissionsStep::rowAction(Row row)
{
    if (check(row).status == PermissionStatus::denied) {
        // "Open Settings": the sound settings when installed, else what to do.
        const QString mixer = QStandardPaths::findExecutable(QStringLiteral("pavucontrol"));
        // The message also appears when the mixer is installed but fails to start.
        if (mixer.isEmpty() || !QProcess::startDetached(mixer, {}))
            showRemedy(row);
        return;
    }
    // "Continue": look again at once; say what is missing when it still is.
    m_remedyAfterCheck = row;
    if (m_checking)
        m_checkAgain = true;
    else
        refreshStatuses();
}

void PermissionsStep::showRemedy(Row row)
{
    // The remedy comes from the latest report. Both callers get here only after a report has been
    // applied and the row was not granted, so the text is filled in.
    auto* box = new QMessageBox(QMessageBox::Information, rowWidget(row)->label(), check(row).remedy, QMessageBox::Ok,
                                this);
    box->setObjectName(QStringLiteral("remedy"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the coroutine and the polling go on behind the message; the box
    // deletes itself when closed.
    box->open();
}

PermissionRow* PermissionsStep::rowWidget(Row row) const
{
    // Any row but the microphone counts as screen recording, here and in check(); a third row
    // would need a case in both.
    return row == Row::microphone ? m_microphone : m_screenRecording;
}

const PermissionCheck& PermissionsStep::check(Row row) const
{
    return row == Row::microphone ? m_report.microphone : m_report.screenRecording;
}

} // namespace kestu
