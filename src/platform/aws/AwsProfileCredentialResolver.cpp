/*
 * Turns an AWS profile into usable credentials and keeps the last good set in memory.
 * credentials() answers from that cache while it is fresh enough; otherwise resolve() reads the
 * shared configuration again and picks one source: single sign-on, static keys or an external
 * command. Each source fills an AwsCredentials or throws AwsConfigError, and only a result that
 * has not yet expired reaches the cache. The process and portal paths suspend as coroutines on the
 * resolver, so it must stay alive until the returned task ends.
 */
#include "platform/aws/AwsProfileCredentialResolver.h"

#include "core/FileError.h"
#include "core/FileIO.h"
#include "core/JsonCoding.h"
#include "platform/aws/AwsConfigError.h"
#include "platform/aws/AwsEndpoint.h"
#include "platform/aws/AwsHttpClient.h"
#include "platform/aws/AwsNetworkError.h"

#include <QCoro/QCoroProcess>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <nlohmann/json.hpp>

namespace kestu {

namespace {

using Code = AwsConfigError::Code;

// Credentials are fetched again this long before they expire.
constexpr qint64 kRefreshMarginSeconds = 5 * 60;

// ISO 8601 as the AWS tools write it ("2024-05-01T10:00:00Z", with or without fractions or an
// offset; older tools wrote "UTC" in place of "Z").
std::optional<QDateTime> parseTimestamp(QString text)
{
    // Blanks go first, or a trailing one would hide the "UTC" suffix. "2024-05-01T10:00:00UTC"
    // loses three characters and gains one, giving "2024-05-01T10:00:00Z", which Qt can parse.
    text = text.trimmed();
    if (text.endsWith(QLatin1String("UTC")))
        text = text.left(text.size() - 3) + QLatin1Char('Z');
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid())
        return std::nullopt;
    // Callers compare this with the current UTC time, so a text with an offset is converted here:
    // "2024-05-01T12:00:00+02:00" becomes 10:00 UTC.
    return time.toUTC();
}

AwsCredentials staticCredentials(const AwsSharedConfig::Section& profile)
{
    const QString keyId = profile.value(QStringLiteral("aws_access_key_id"));
    const QString secret = profile.value(QStringLiteral("aws_secret_access_key"));
    // One key without the other is an error of its own, not a reason to try the next source:
    // resolve() comes here as soon as either is set.
    if (keyId.isEmpty() || secret.isEmpty())
        throw AwsConfigError(Code::incompleteCredentials);
    AwsCredentials credentials;
    credentials.accessKeyId = keyId;
    credentials.secretAccessKey = secret;
    // The second argument is used only when "aws_session_token" is absent. If that key is present
    // but empty, the token stays empty and "aws_security_token" is not looked at.
    credentials.sessionToken = profile.value(QStringLiteral("aws_session_token"),
                                             profile.value(QStringLiteral("aws_security_token")));
    return credentials;
}

struct ProcessDeleter {
    void operator()(QProcess* process) const
    {
        if (process)
            process->deleteLater();
    }
};

} // namespace

AwsProfileCredentialResolver::AwsProfileCredentialResolver(QString profileName, AwsHttpClient& http)
    : m_profileName(std::move(profileName))
    , m_http(http)
{
}

QCoro::Task<AwsCredentials> AwsProfileCredentialResolver::credentials()
{
    // The margin applies to the cached copy only. With 300 seconds as the margin, a set that has
    // four minutes left is not served from the cache but resolved again.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A copy: QCoro 0.8 moves from an lvalue given to co_return.
    if (m_cached && !m_cached->expiresBefore(now, kRefreshMarginSeconds))
        co_return AwsCredentials(*m_cached);
    AwsCredentials fresh = co_await resolve();
    // The clock is read again because resolve() may have waited on a process or the network. No
    // margin is used here: a source that hands out credentials with two minutes left still works,
    // though the next call will resolve again.
    if (fresh.expiresBefore(QDateTime::currentDateTimeUtc()))
        throw AwsConfigError(Code::credentialsExpired, QStringLiteral("profile ") + m_profileName);
    // Stored after the expiry check, so a failed or expired result leaves the previous cache entry
    // as it was.
    m_cached = fresh;
    co_return fresh;
}

QCoro::Task<AwsCredentials> AwsProfileCredentialResolver::resolve()
{
    // The files are read on each resolve, so edits to a profile take effect the next time the
    // cache cannot answer, without a restart.
    const AwsSharedConfig config = AwsSharedConfig::load();
    const std::optional<AwsSharedConfig::Section> profile = config.profile(m_profileName);
    if (!profile)
        throw AwsConfigError(Code::profileNotFound, QStringLiteral("profile ") + m_profileName);

    // A key with an empty value counts as not set, just like a missing one.
    const auto has = [&](const char* key) { return !profile->value(QLatin1String(key)).isEmpty(); };
    // The order of these tests is the order of preference. One single sign-on key is enough to
    // choose that path, so a profile with "sso_account_id" and static keys goes to single sign-on
    // and fails there if the rest is missing, instead of falling back to the keys.
    if (has("sso_session") || has("sso_start_url") || has("sso_account_id") || has("sso_role_name"))
        co_return co_await fromSingleSignOn(*profile, config);
    if (has("aws_access_key_id") || has("aws_secret_access_key"))
        co_return staticCredentials(*profile);
    if (has("credential_process"))
        co_return co_await fromProcess(profile->value(QStringLiteral("credential_process")));
    // These keys describe ways of getting credentials that are not handled here. They are tested
    // last, so a profile that also has a handled source still works, and they get an error
    // distinct from a profile with no credentials at all.
    if (has("role_arn") || has("web_identity_token_file") || has("credential_source") || has("login_session"))
        throw AwsConfigError(Code::unsupportedCredentials, QStringLiteral("profile ") + m_profileName);
    throw AwsConfigError(Code::noCredentials, QStringLiteral("profile ") + m_profileName);
}

// A small state machine over the characters, with the current quote as its state. Quotes do not
// end a word, they only change how characters are read: a'b c'd gives the single word "ab cd".
std::optional<QStringList> AwsProfileCredentialResolver::splitCommand(const QString& command)
{
    QStringList words;
    QString word;
    // Kept apart from word.isEmpty() so that an empty quoted argument survives: for the input tool
    // '' the result is "tool" and an empty word.
    bool inWord = false;
    enum class Quote { none, single, dbl } quote = Quote::none;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command.at(i);
        switch (quote) {
        case Quote::single:
            if (c == QLatin1Char('\''))
                quote = Quote::none;
            else
                word += c;
            break;
        case Quote::dbl:
            if (c == QLatin1Char('"')) {
                // Inside double quotes a backslash is dropped only before one of the four
                // characters listed; before any other it is kept, so "a\b" stays a\b while "a\"b"
                // becomes a"b. The ++i skips the escaped character, which keeps an escaped quote
                // from closing the string.
                quote = Quote::none;
            } else if (c == QLatin1Char('\\') && i + 1 < command.size()
                       && QStringLiteral("\"\\$`").contains(command.at(i + 1))) {
                word += command.at(++i);
            } else {
                word += c;
            }
            break;
        case Quote::none:
            if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
                // Runs of blanks add nothing, because inWord is already false after the first one.
                if (inWord)
                    words.append(word);
                word.clear();
                inWord = false;
            } else if (c == QLatin1Char('\'')) {
                quote = Quote::single;
                inWord = true;
            } else if (c == QLatin1Char('"')) {
                quote = Quote::dbl;
                inWord = true;
            } else if (c == QLatin1Char('\\')) {
                // A backslash as the very last character has nothing to escape and is dropped, but
                // it still counts as the start of a word.
                if (i + 1 < command.size())
                    word += command.at(++i);
                inWord = true;
            } else {
                word += c;
                inWord = true;
            }
            break;
        }
    }
    if (quote != Quote::none)
        return std::nullopt;
    // The last word has no blank after it to trigger the append in the loop. Blank input leaves
    // the list empty, which is a valid result, unlike the nullopt for an open quote.
    if (inWord)
        words.append(word);
    return words;
}

// Runs the command, waits for it without blocking the event loop, then checks size, exit and JSON
// in that order. The command is taken by value because the coroutine still needs its own data
// after the caller has moved on.
QCoro::Task<AwsCredentials> AwsProfileCredentialResolver::fromProcess(QString command)
{
    // The command line may hold secrets of its own: it never goes into an error text.
    const std::optional<QStringList> words = splitCommand(command);
    // The empty list has to be refused too: first() below needs at least one word.
    if (!words || words->isEmpty())
        throw AwsConfigError(Code::credentialProcessFailed, QStringLiteral("the command line cannot be read"));

    const AwsHttpLimits limits = m_http.limits();
    // Deleted later from the event loop, never inside one of its own signals.
    const std::unique_ptr<QProcess, ProcessDeleter> owned(new QProcess);
    QProcess& process = *owned;
    process.setProgram(words->first());
    process.setArguments(words->mid(1));
    // Standard error is discarded. On its own channel it would pile up in the process object,
    // where the size limit below does not count it.
    process.setStandardErrorFile(QProcess::nullDevice());
    bool tooLarge = false;
    // Watches the output while the command runs, so that an endless one is killed early instead of
    // filling memory until the timeout. The lambda refers to a local of this coroutine, while the
    // process object is deleted later than that local; hence the connections are cut before
    // leaving.
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&process, &tooLarge, limits] {
        if (process.bytesAvailable() > limits.maxReplyBytes && !tooLarge) {
            tooLarge = true;
            process.kill();
        }
    });

    // For the paths that give up. Signals are cut first so that the kill cannot call back into the
    // handler, then the child gets up to two seconds to end before the object is released.
    auto stop = [&process] {
        QObject::disconnect(&process, nullptr, nullptr, nullptr);
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(2000);
        }
    };

    process.start(QIODevice::ReadWrite);
    // Starting and finishing each get the full processTimeout, so the whole run may take up to
    // twice that long.
    const bool started = co_await qCoro(process).waitForStarted(limits.processTimeout);
    if (!started) {
        stop();
        throw AwsConfigError(Code::credentialProcessFailed, QStringLiteral("the command could not be started"));
    }
    // The command sees end of input at once, so one that reads standard input does not sit waiting
    // for text that never comes.
    process.closeWriteChannel();
    const bool finished = co_await qCoro(process).waitForFinished(limits.processTimeout);
    if (!finished) {
        stop();
        throw AwsConfigError(Code::credentialProcessFailed, QStringLiteral("the command did not finish in time"));
    }
    QObject::disconnect(&process, nullptr, nullptr, nullptr);
    // Must come before the exit status: a command killed for its size also counts as crashed, and
    // would otherwise be reported as such.
    if (tooLarge)
        throw AwsConfigError(Code::credentialProcessOutput, QStringLiteral("the output is too large"));
    if (process.exitStatus() != QProcess::NormalExit)
        throw AwsConfigError(Code::credentialProcessFailed, QStringLiteral("the command crashed"));
    if (process.exitCode() != 0) {
        throw AwsConfigError(Code::credentialProcessFailed,
                             QStringLiteral("the command exited with status %1").arg(process.exitCode()));
    }

    const QByteArray output = process.readAllStandardOutput();
    // Checks the whole output once more, since the last part may arrive together with the end of
    // the process.
    if (output.size() > limits.maxReplyBytes)
        throw AwsConfigError(Code::credentialProcessOutput, QStringLiteral("the output is too large"));
    const nlohmann::json json = JsonCoding::parseLeniently(output);
    if (!json.is_object())
        throw AwsConfigError(Code::credentialProcessOutput, QStringLiteral("the output is not a JSON object"));
    const auto version = json.find("Version");
    // The type is tested before the value is read. The text "1" and the number 1.0 are both
    // refused, as neither is a JSON integer.
    if (version == json.end() || !version->is_number_integer() || version->get<std::int64_t>() != 1)
        throw AwsConfigError(Code::credentialProcessOutput, QStringLiteral("\"Version\" is not 1"));

    AwsCredentials credentials;
    credentials.accessKeyId = JsonCoding::stringMember(json, "AccessKeyId").value_or(QString());
    credentials.secretAccessKey = JsonCoding::stringMember(json, "SecretAccessKey").value_or(QString());
    if (credentials.accessKeyId.isEmpty() || credentials.secretAccessKey.isEmpty()) {
        throw AwsConfigError(Code::credentialProcessOutput,
                             QStringLiteral("\"AccessKeyId\" or \"SecretAccessKey\" is missing"));
    }
    // The token is optional, so absent and null both mean none, but a value of another type is an
    // error. The contains() test must stay in front: operator[] on a const JSON object requires
    // the key to exist.
    if (json.contains("SessionToken") && !json["SessionToken"].is_null()) {
        const auto token = JsonCoding::stringMember(json, "SessionToken");
        if (!token)
            throw AwsConfigError(Code::credentialProcessOutput, QStringLiteral("\"SessionToken\" is not text"));
        credentials.sessionToken = *token;
    }
    if (json.contains("Expiration") && !json["Expiration"].is_null()) {
        const auto text = JsonCoding::stringMember(json, "Expiration");
        // Text that cannot be parsed is an error and not "no expiry", which would let short-lived
        // credentials pass as lasting ones.
        const auto expiration = text ? parseTimestamp(*text) : std::nullopt;
        if (!expiration)
            throw AwsConfigError(Code::credentialProcessOutput, QStringLiteral("\"Expiration\" is not a date"));
        credentials.expiration = expiration;
    }
    co_return credentials;
}

QString AwsProfileCredentialResolver::ssoCacheFile(const QString& sessionNameOrStartUrl)
{
    // The name is the SHA-1 of the exact text in lower-case hex, 40 characters long, as the AWS
    // CLI names it. The text must not be normalized: a start URL with a trailing slash leads to a
    // different file than one without.
    const QByteArray hash = QCryptographicHash::hash(sessionNameOrStartUrl.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QDir::homePath() + QStringLiteral("/.aws/sso/cache/") + QString::fromLatin1(hash) + QStringLiteral(".json");
}

// Finds the login token in the cache, then trades it at the portal for credentials of the account
// and role. Everything that the user can cure by logging in again is reported as ssoLoginExpired.
// Both arguments are copies, so they outlive the wait for the reply.
QCoro::Task<AwsCredentials> AwsProfileCredentialResolver::fromSingleSignOn(AwsSharedConfig::Section profile,
                                                                          AwsSharedConfig config)
{
    const QString accountId = profile.value(QStringLiteral("sso_account_id"));
    const QString roleName = profile.value(QStringLiteral("sso_role_name"));
    QString cacheKey;
    QString ssoRegion;
    const QString sessionName = profile.value(QStringLiteral("sso_session"));
    if (!sessionName.isEmpty()) {
        const auto session = config.ssoSession(sessionName);
        if (!session) {
            throw AwsConfigError(Code::ssoConfigIncomplete,
                                 QStringLiteral("no [sso-session %1] section in the config file").arg(sessionName));
        }
        // In this form the cache is keyed by the session name and the region comes from the
        // session section; an "sso_region" in the profile itself is not used. The start URL is
        // required but plays no other part here.
        cacheKey = sessionName;
        ssoRegion = session->value(QStringLiteral("sso_region"));
        if (session->value(QStringLiteral("sso_start_url")).isEmpty())
            throw AwsConfigError(Code::ssoConfigIncomplete, QStringLiteral("sso_start_url is missing"));
    } else {
        // The older form has no session section: the start URL itself is the cache key, and the
        // region stands in the profile.
        cacheKey = profile.value(QStringLiteral("sso_start_url"));
        ssoRegion = profile.value(QStringLiteral("sso_region"));
        if (cacheKey.isEmpty())
            throw AwsConfigError(Code::ssoConfigIncomplete, QStringLiteral("sso_start_url is missing"));
    }
    if (accountId.isEmpty() || roleName.isEmpty() || ssoRegion.isEmpty()) {
        throw AwsConfigError(Code::ssoConfigIncomplete,
                             QStringLiteral("sso_account_id, sso_role_name and sso_region are all needed"));
    }
    const QUrl portal = AwsEndpoint::serviceUrl(QStringLiteral("SSO"), QStringLiteral("portal.sso"), ssoRegion);

    // The token "aws sso login" left behind.
    QFile cacheFile;
    try {
        FileIO::openForReading(cacheFile, ssoCacheFile(cacheKey));
    } catch (const FileError&) {
        throw AwsConfigError(Code::ssoLoginExpired, QStringLiteral("no cached login was found"));
    }
    // At most 1 MiB is read, which bounds the memory used whatever the file holds.
    const nlohmann::json cached = JsonCoding::parseLeniently(cacheFile.read(1024 * 1024));
    cacheFile.close();
    const auto accessToken = JsonCoding::stringMember(cached, "accessToken");
    const auto expiresText = JsonCoding::stringMember(cached, "expiresAt");
    const auto expiresAt = expiresText ? parseTimestamp(*expiresText) : std::nullopt;
    // A token without a readable expiry is refused, since the check below could not judge it.
    if (!accessToken || accessToken->isEmpty() || !expiresAt)
        throw AwsConfigError(Code::ssoLoginExpired, QStringLiteral("the cached login cannot be read"));
    if (*expiresAt <= QDateTime::currentDateTimeUtc())
        throw AwsConfigError(Code::ssoLoginExpired, QStringLiteral("the cached login has expired"));

    // Both values are percent-encoded so that a character such as "&" or "=" in them cannot start
    // another parameter.
    const QByteArray query = "account_id=" + SigV4Signer::uriEncode(accountId.toUtf8(), false)
        + "&role_name=" + SigV4Signer::uriEncode(roleName.toUtf8(), false);
    const QUrl url = AwsEndpoint::withPath(portal, "/federation/credentials", query);
    // This request carries no SigV4 signature, as there are no keys yet to sign with; the cached
    // token identifies the caller.
    const HttpHeaders headers{{QByteArrayLiteral("x-amz-sso_bearer_token"), accessToken->toUtf8()},
                              {QByteArrayLiteral("accept"), QByteArrayLiteral("application/json")}};
    const AwsHttpResponse response = co_await m_http.send(QByteArrayLiteral("GET"), url, headers, {});

    const nlohmann::json body = JsonCoding::parseLeniently(response.body);
    // The portal can reject a token whose cached date still lies ahead, for example after a
    // logout, so this status also leads to a new login.
    if (response.status == 401)
        throw AwsConfigError(Code::ssoLoginExpired, QStringLiteral("the portal no longer accepts the cached login"));
    if (response.status < 200 || response.status > 299) {
        QString name = QString::fromUtf8(response.header("x-amzn-ErrorType")).section(QLatin1Char(':'), 0, 0);
        if (name.isEmpty())
            name = JsonCoding::stringMember(body, "__type").value_or(QString()).section(QLatin1Char('#'), -1);
        // With no name found the text would end in a blank, which trimmed() removes: "HTTP 500".
        throw AwsConfigError(Code::ssoCredentialsFailed,
                             QStringLiteral("HTTP %1 %2").arg(response.status).arg(name).trimmed());
    }

    // value() throws on anything but an object, so a list or an unparsable body is turned into
    // null here and ends in the missing credentials error below.
    const nlohmann::json role = body.is_object() ? body.value("roleCredentials", nlohmann::json()) : nlohmann::json();
    AwsCredentials credentials;
    credentials.accessKeyId = JsonCoding::stringMember(role, "accessKeyId").value_or(QString());
    credentials.secretAccessKey = JsonCoding::stringMember(role, "secretAccessKey").value_or(QString());
    credentials.sessionToken = JsonCoding::stringMember(role, "sessionToken").value_or(QString());
    if (credentials.accessKeyId.isEmpty() || credentials.secretAccessKey.isEmpty())
        throw AwsConfigError(Code::ssoCredentialsFailed, QStringLiteral("the reply holds no role credentials"));
    // The portal gives a number of milliseconds since 1970, not text as a credential process does:
    // 1700000000000 is 2023-11-14 22:13:20 UTC. Without a number the expiry stays unset.
    if (role.is_object() && role.contains("expiration") && role["expiration"].is_number())
        credentials.expiration = QDateTime::fromMSecsSinceEpoch(role["expiration"].get<qint64>(), Qt::UTC);
    co_return credentials;
}

} // namespace kestu
