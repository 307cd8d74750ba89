/*
 * Streams an HTTP body into a ".part" file on the network thread, then hands the sync and the
 * rename to the worker. While the reply runs, drain() writes each chunk; afterwards the outcome is
 * collected in one string, problem, which stays empty as long as all is well. A problem found at
 * any of these stages leads to the same removal and throw at the end. The network manager and the
 * worker are held by reference, so both must outlive the coroutine.
 */
#include "platform/whisper/ModelDownloader.h"

#include "core/SerialWorker.h"
#include "platform/whisper/SpeechEngineError.h"

#include <QCoro/QCoroNetworkReply>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <memory>

namespace kestu {

ModelDownloader::ModelDownloader(QNetworkAccessManager& network, SerialWorker& worker)
    : m_network(network)
    , m_worker(worker)
{
}

// The arguments are taken by value because the coroutine suspends and may outlive the caller's own
// copies.
QCoro::Task<void> ModelDownloader::download(QUrl url, QString destination, Progress onProgress)
{
    // User info and query can hold credentials, so they are kept out of the error texts.
    const QString shownUrl = url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    auto fail = [&](const QString& why) {
        return SpeechEngineError(SpeechEngineError::Code::modelDownloadFailed, shownUrl + QStringLiteral(": ") + why);
    };

    const QString partPath = destination + QStringLiteral(".part");
    QFile part(partPath);
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw fail(QStringLiteral("cannot write %1: %2").arg(partPath, part.errorString()));

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Without compression the body is exactly the announced length.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(stallTimeoutMs);

    std::unique_ptr<QNetworkReply> reply(m_network.get(request));
    QString writeError;
    auto drain = [&] {
        const QByteArray chunk = reply->readAll();
        // After a failed write, later chunks are read but thrown away; the abort finishes the
        // reply and so ends the wait below.
        if (!chunk.isEmpty() && writeError.isEmpty() && part.write(chunk) != chunk.size()) {
            writeError = part.errorString();
            reply->abort();
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), drain);
    if (onProgress) {
        QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                         [onProgress](qint64 received, qint64 total) { onProgress(received, total); });
    }

    if (!reply->isFinished())
        co_await reply.get();
    // Picks up bytes that no readyRead has handed over yet, before the size is measured.
    if (writeError.isEmpty())
        drain();

    const qint64 written = part.size();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    // The first match wins. A write error comes first because its abort also sets a reply error.
    // With 1000 bytes announced and 900 written the text is "received 900 of 1000 bytes"; without
    // an announced length only an empty body is refused. The flush comes last and hands Qt's
    // buffer to the system, as fsync would not cover bytes still held there.
    QString problem;
    if (!writeError.isEmpty())
        problem = QStringLiteral("cannot write %1: %2").arg(partPath, writeError);
    else if (reply->error() != QNetworkReply::NoError)
        problem = reply->errorString();
    else if (status != 200)
        problem = QStringLiteral("HTTP status %1").arg(status);
    else if (announced.isValid() && announced.toLongLong() != written)
        problem = QStringLiteral("received %1 of %2 bytes").arg(written).arg(announced.toLongLong());
    else if (written == 0)
        problem = QStringLiteral("empty response");
    else if (!part.flush())
        problem = QStringLiteral("cannot write %1: %2").arg(partPath, part.errorString());
    reply.reset();

    if (problem.isEmpty()) {
        // On disk before it gets its name; rename(2) then replaces the destination in one step.
        auto finishing = m_worker.run([fd = part.handle(), partPath, destination]() -> QString {
            if (::fsync(fd) != 0)
                return QStringLiteral("cannot write %1: %2").arg(partPath, QString::fromLocal8Bit(std::strerror(errno)));
            if (std::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(destination).constData()) != 0)
                return QStringLiteral("cannot rename %1 to %2").arg(partPath, destination);
            return {};
        });
        problem = co_await finishing;
    }
    // Closed only now, because the worker used this file's descriptor for the sync.
    part.close();
    if (!problem.isEmpty()) {
        auto removing = m_worker.run([partPath] { QFile::remove(partPath); });
        co_await removing;
        throw fail(problem);
    }
}

} // namespace kestu
