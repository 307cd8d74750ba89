#pragma once
#include <QMap>
#include <QString>

#include <optional>

namespace kestu {

// The AWS shared configuration: the credentials file ("~/.aws/credentials", or the file named
// by AWS_SHARED_CREDENTIALS_FILE) and the config file ("~/.aws/config", or AWS_CONFIG_FILE).
// A missing file counts as empty. Keys are lower-cased; values are trimmed.
class AwsSharedConfig {
public:
    using Section = QMap<QString, QString>;

    enum class FileKind { config, credentials };

    // The sections of one file. In a config file, profiles are "[profile NAME]" (and
    // "[default]"), single sign-on sessions "[sso-session NAME]"; in a credentials file every
    // section is a profile. Throws AwsConfigError(cannotReadConfig) for a line that is neither a
    // section, a "key = value" or "key: value" property (the first "=" or ":" ends the key, as
    // the AWS CLI reads it), its indented continuation, a comment nor blank; the error names the
    // file and line, never the line's text.
    struct File {
        QMap<QString, Section> profiles;
        QMap<QString, Section> ssoSessions;
    };
    static File parse(const QByteArray& text, FileKind kind, const QString& pathForErrors);

    // Reads both files. Throws AwsConfigError(cannotReadConfig) when a file exists but cannot be
    // read (it is not a regular file, see FileIO::readAll) or parsed.
    static AwsSharedConfig load();
    static QString configFilePath();
    static QString credentialsFilePath();

    // The profile's keys from both files (the credentials file wins for a key set in both), or
    // nothing when neither file has a section for it.
    std::optional<Section> profile(const QString& name) const;
    std::optional<Section> ssoSession(const QString& name) const;

    File config;
    File credentials;
};

} // namespace kestu
