#pragma once
#include <QList>
#include <QWidget>

class QLineEdit;

namespace kestu {

class SettingsStore;
class UserDefaults;

// The second settings tab: the AWS profile and region and the two Bedrock model identifiers.
// Each field stores its whole text, as typed, on every edit.
class AWSTab : public QWidget {
    Q_OBJECT
public:
    explicit AWSTab(UserDefaults& defaults, QWidget* parent = nullptr);

private:
    using Read = QString (SettingsStore::*)() const;
    using Write = bool (SettingsStore::*)(const QString&) const;

    // A setting's key, its typed read and write, and the field that shows it.
    struct Field {
        const char* key;
        Read read;
        Write write;
        QLineEdit* edit;
    };

    QLineEdit* addField(const char* key, Read read, Write write, int width);
    void refresh(const QString& key);

    UserDefaults& m_defaults;
    QList<Field> m_fields;
};

} // namespace kestu
