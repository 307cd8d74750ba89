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
    struct Field {
        const char* key;
        QString (SettingsStore::*read)() const;
        QLineEdit* edit;
    };

    QLineEdit* addField(const char* key, QString (SettingsStore::*read)() const, int width);
    void refresh(const QString& key);

    UserDefaults& m_defaults;
    QList<Field> m_fields;
};

} // namespace kestu
