#include "menubar/AWSSetupStep.h"

#include "insight/BedrockClient.h"
#include "menubar/Spinner.h"
#include "menubar/WizardPageParts.h"
#include "model/SettingsStore.h"
#include "platform/UserDefaults.h"
#include "platform/aws/BedrockRuntimeClient.h"
#include "ui/ElidedLabel.h"
#include "ui/Icons.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace kestu {

namespace {

using Key = SettingsStore::Key;

// Exactly one user message with the text "hi": no system prompt, no inference settings.
nlohmann::json testRequest()
{
    nlohmann::json message = {{"role", "user"}, {"content", nlohmann::json::array({{{"text", "hi"}}})}};
    return {{"messages", nlohmann::json::array({message})}};
}

} // namespace

const QStringList& AWSSetupStep::commonRegions()
{
    static const QStringList regions = {
        QStringLiteral("us-east-1"),      QStringLiteral("us-west-2"),      QStringLiteral("eu-west-1"),
        QStringLiteral("eu-central-1"),   QStringLiteral("ap-southeast-1"), QStringLiteral("ap-southeast-2"),
        QStringLiteral("ap-northeast-1"),
    };
    return regions;
}

AWSSetupStep::AWSSetupStep(UserDefaults& defaults, QWidget* parent)
    : QWidget(parent)
    , m_defaults(defaults)
{
    QVBoxLayout* layout = wizard::formColumn(this, QStringLiteral("AWS Configuration"),
                                             QStringLiteral("Kestu uses Amazon Bedrock (Claude) for AI analysis. Enter "
                                                            "your AWS credentials profile and region."));
    QLabel* profileLabel = styledLabel(QStringLiteral("AWS Profile"), Theme::TextStyle::headline, this);
    wizard::addWithSpace(layout, profileLabel, 6);
    m_profile = new QLineEdit(this);
    // Assistive tools name the field after its label, as in Settings.
    profileLabel->setBuddy(m_profile);
    m_profile->setObjectName(QStringLiteral("awsProfile"));
    m_profile->setPlaceholderText(QStringLiteral("Profile name from ~/.aws/credentials"));
    m_profile->setFixedWidth(280);
    layout->addWidget(m_profile);
    wizard::addWithSpace(layout,
                         styledLabel(QStringLiteral("The profile name from ~/.aws/credentials or ~/.aws/config."),
                                      Theme::TextStyle::caption, Theme::secondary(), this),
                         16);

    QLabel* regionLabel = styledLabel(QStringLiteral("Region"), Theme::TextStyle::headline, this);
    wizard::addWithSpace(layout, regionLabel, 6);
    m_region = new QComboBox(this);
    regionLabel->setBuddy(m_region);
    m_region->setObjectName(QStringLiteral("awsRegion"));
    m_region->setFixedWidth(280);
    wizard::addWithSpace(layout, m_region, 24);

    auto* testRow = new QWidget(this);
    auto* testLayout = new QHBoxLayout(testRow);
    testLayout->setContentsMargins(0, 0, 0, 0);
    testLayout->setSpacing(12);
    m_test = new QPushButton(QStringLiteral("Test Connection"), testRow);
    m_test->setObjectName(QStringLiteral("testConnection"));
    m_test->setAutoDefault(false);
    m_spinner = new Spinner(testRow);
    m_spinner->setObjectName(QStringLiteral("spinner"));
    m_statusSymbol = new QLabel(testRow);
    // A failure's text takes up to three lines, enough for the longest one with the longest
    // region offered (access denied names the region, the fact that matters); longer texts, a
    // long profile name's, are cut after the third.
    m_statusText = new ElidedLabel(3, testRow);
    m_statusText->setObjectName(QStringLiteral("testStatus"));
    m_statusText->setFont(Theme::font(Theme::TextStyle::callout));
    testLayout->addWidget(m_test, 0, Qt::AlignVCenter);
    testLayout->addWidget(m_spinner, 0, Qt::AlignVCenter);
    testLayout->addWidget(m_statusSymbol, 0, Qt::AlignVCenter);
    // The text takes the rest of the row; the spacer only keeps the button at its size while
    // no text shows.
    testLayout->addWidget(m_statusText, 1, Qt::AlignVCenter);
    testLayout->addStretch(0);
    layout->addWidget(testRow);
    layout->addStretch(1);
    setFocusProxy(m_profile);

    connect(m_profile, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!SettingsStore(m_defaults).setAwsProfile(text))
            refresh(QString::fromLatin1(Key::awsProfile));
    });
    // Written only when the user picks an entry (keys included), never when filled.
    connect(m_region, &QComboBox::activated, this, [this](int index) {
        if (!SettingsStore(m_defaults).setAwsRegion(m_region->itemText(index)))
            refresh(QString::fromLatin1(Key::awsRegion));
    });
    connect(m_test, &QPushButton::clicked, this, &AWSSetupStep::testConnection);

    refresh({});
    setTestState(TestState::idle);
    connect(&m_defaults, &UserDefaults::changed, this, &AWSSetupStep::refresh);
}

void AWSSetupStep::refresh(const QString& key)
{
    const SettingsStore store(m_defaults);
    if (key.isEmpty() || key == QLatin1String(Key::awsProfile)) {
        const QString profile = store.awsProfile();
        if (m_profile->text() != profile) {
            const QSignalBlocker blocker(m_profile);
            m_profile->setText(profile);
        }
    }
    if (key.isEmpty() || key == QLatin1String(Key::awsRegion))
        fillRegions(store.awsRegion());
}

void AWSSetupStep::fillRegions(const QString& stored)
{
    const QStringList& regions = commonRegions();
    // A region set elsewhere shows as an entry of its own, stored again only when picked.
    const qsizetype common = regions.indexOf(stored);
    const int count = int(regions.size()) + (common < 0 ? 1 : 0);
    const int index = common < 0 ? int(regions.size()) : int(common);
    if (m_region->count() == count && m_region->currentIndex() == index && m_region->currentText() == stored)
        return;
    const QSignalBlocker blocker(m_region);
    if (m_region->count() == 0)
        m_region->addItems(regions);
    while (m_region->count() > regions.size())
        m_region->removeItem(m_region->count() - 1);
    if (common < 0)
        m_region->addItem(stored);
    m_region->setCurrentIndex(index);
}

void AWSSetupStep::testConnection()
{
    if (m_testState == TestState::testing)
        return;
    setTestState(TestState::testing);
    runTest(QPointer<AWSSetupStep>(this), m_profile->text(), m_region->currentText());
}

QCoro::Task<void> AWSSetupStep::runTest(QPointer<AWSSetupStep> page, QString profile, QString region)
{
    UserDefaults* defaults = &page->m_defaults;
    std::optional<QString> failure;
    try {
        BedrockRuntimeClient client(BedrockRuntimeClient::makeConfiguration(profile, region, AwsHttpLimits{}));
        // Any reply counts as success; it is not read.
        auto reply = client.converse(QString::fromLatin1(testModelId), testRequest());
        co_await reply;
    } catch (const std::exception& error) {
        failure = bedrockUserMessage(error, SettingsStore(*defaults));
    }
    // A page left during the test shows nothing.
    if (!page)
        co_return;
    if (failure)
        page->setTestState(TestState::failure, *failure);
    else
        page->setTestState(TestState::success);
}

void AWSSetupStep::setTestState(TestState state, const QString& failureMessage)
{
    m_testState = state;
    m_failureMessage = state == TestState::failure ? failureMessage : QString();
    if (state == TestState::testing) {
        // Disabled with the focus, the button would hand it on to "Back", where the next Space
        // leaves the page: nothing holds the focus while the test runs (Return still presses
        // the default button).
        m_focusHeldForTest = window()->focusWidget() == m_test;
        if (m_focusHeldForTest)
            m_test->clearFocus();
    }
    m_test->setEnabled(state != TestState::testing);
    m_spinner->setVisible(state == TestState::testing);
    m_statusSymbol->setVisible(state == TestState::success || state == TestState::failure);
    m_statusText->setVisible(state != TestState::idle);
    switch (state) {
    case TestState::idle:
        m_statusText->setText({});
        break;
    case TestState::testing:
        m_statusText->setText(QStringLiteral("Connecting..."));
        m_statusText->setColor(Theme::secondary());
        break;
    case TestState::success:
        m_statusSymbol->setPixmap(Icons::pixmap(QStringLiteral("checkmark.circle.fill"), StandardColors::green(), 16));
        m_statusText->setText(QStringLiteral("Connected successfully"));
        m_statusText->setColor(StandardColors::green());
        break;
    case TestState::failure:
        m_statusSymbol->setPixmap(Icons::pixmap(QStringLiteral("xmark.circle.fill"), StandardColors::red(), 16));
        m_statusText->setText(failureMessage);
        m_statusText->setColor(StandardColors::red());
        break;
    }
    if ((state == TestState::success || state == TestState::failure) && std::exchange(m_focusHeldForTest, false)
        && !window()->focusWidget()) {
        // Unless the user put the focus elsewhere meanwhile: "Next" once the test passed,
        // else the button again, for another try.
        QWidget* next = state == TestState::success && m_focusAfterPass ? m_focusAfterPass.data() : m_test;
        next->setFocus(Qt::OtherFocusReason);
    }
    Q_EMIT testStateChanged();
}

} // namespace kestu
