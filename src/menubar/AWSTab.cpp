/*
 * Builds a page of four text fields, each tied to one stored setting, and keeps fields and store
 * in step. addField creates a field, connects its edits to the store and records it in m_fields;
 * refresh walks that list and copies stored values back into the fields. The constructor adds the
 * fields first, then calls refresh once and subscribes it to the defaults' change signal, so later
 * changes show up here too.
 */
#include "menubar/AWSTab.h"

#include "menubar/SettingsRows.h"
#include "model/SettingsStore.h"
#include "platform/UserDefaults.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace kestu {

namespace {

using Key = SettingsStore::Key;

} // namespace

AWSTab::AWSTab(UserDefaults& defaults, QWidget* parent)
    : QWidget(parent)
    , m_defaults(defaults)
{
    QVBoxLayout* layout = makeSettingsTabLayout(this);
    layout->addWidget(new SectionHeader(QStringLiteral("Credentials"), this));
    layout->addWidget(new SettingsRow(QStringLiteral("AWS Profile"),
                                      addField(Key::awsProfile, &SettingsStore::awsProfile, &SettingsStore::setAwsProfile, 200),
                                      this));
    layout->addWidget(new SettingsCaption(QStringLiteral("Profile name from ~/.aws/credentials or ~/.aws/config."),
                                          false, false, this));
    layout->addWidget(new SettingsRow(QStringLiteral("Region"),
                                      addField(Key::awsRegion, &SettingsStore::awsRegion, &SettingsStore::setAwsRegion, 200),
                                      this));
    layout->addWidget(new SettingsDivider(this));
    layout->addWidget(new SectionHeader(QStringLiteral("Bedrock Models"), this));
    layout->addWidget(new SettingsRow(QStringLiteral("Generation"),
                                      addField(Key::generationModel, &SettingsStore::generationModel, &SettingsStore::setGenerationModel, 280),
                                      this));
    layout->addWidget(new SettingsCaption(
        QStringLiteral("Model or inference profile ID for card content (Sonnet-class)."), false, false, this));
    layout->addWidget(new SettingsRow(QStringLiteral("Detection"),
                                      addField(Key::detectionModel, &SettingsStore::detectionModel, &SettingsStore::setDetectionModel, 280),
                                      this));
    layout->addWidget(new SettingsCaption(
        QStringLiteral("Model or inference profile ID for signal detection (Haiku-class)."), false, false, this));
    layout->addStretch(1);
    layout->addWidget(new SettingsFooter(sessionStartFooterText(), this));

    refresh({});
    connect(&m_defaults, &UserDefaults::changed, this, &AWSTab::refresh);
}

// Read and write are pointers to SettingsStore members, which lets one function serve all four
// settings. The key is kept as a bare pointer, both in the lambda and in m_fields, so its
// characters must outlive the tab.
QLineEdit* AWSTab::addField(const char* key, Read read, Write write, int width)
{
    auto* field = new QLineEdit(this);
    field->setObjectName(QString::fromLatin1(key));
    field->setFixedWidth(width);
    // Nothing is trimmed or checked: the text is stored as typed, "" when emptied.
    connect(field, &QLineEdit::textEdited, this, [this, key, write](const QString& text) {
        // textEdited fires for user input but not for setText, so refresh never triggers a write
        // from here. If the store refuses the text, the field goes back to the stored value.
        if (!(SettingsStore(m_defaults).*write)(text))
            refresh(QString::fromLatin1(key));
    });
    m_fields.append({key, read, write, field});
    return field;
}

void AWSTab::refresh(const QString& key)
{
    const SettingsStore store(m_defaults);
    for (const Field& field : m_fields) {
        // An empty key selects every field; otherwise only the field with that key is updated.
        if (!key.isEmpty() && key != QLatin1String(field.key))
            continue;
        const QString text = (store.*field.read)();
        // Left alone when it already shows the value, so the cursor of the field being typed
        // in stays where it is.
        if (field.edit->text() == text)
            continue;
        // Keeps listeners of the field's signals from taking this update for a new edit.
        const QSignalBlocker blocker(field.edit);
        field.edit->setText(text);
        // A value longer than the field shows from its beginning, not scrolled to its end.
        if (!field.edit->hasFocus())
            field.edit->setCursorPosition(0);
    }
}

} // namespace kestu
