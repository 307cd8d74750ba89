#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>

class QNetworkAccessManager;

namespace kestu {

class SerialWorker;

// Fetches one file over HTTP(S) into place without ever leaving a partial file under its name:
// the body goes to "<destination>.part", which replaces the destination only when the transfer
// ended without error, with status 200 and with as many bytes as the server announced.
// On failure the ".part" file is removed. Redirects are followed, never from HTTPS to HTTP.
class ModelDownloader {
public:
    using Progress = std::function<void(std::int64_t received, std::int64_t total)>;

    // `worker` takes the slow file work: the received file is synced to disk (seconds for a
    // large model) and a failed one removed there, while the download awaits it.
    ModelDownloader(QNetworkAccessManager& network, SerialWorker& worker);

    // Throws SpeechEngineError(modelDownloadFailed). Runs on the network manager's thread.
    QCoro::Task<void> download(QUrl url, QString destination, Progress onProgress = {});

    // A transfer that receives nothing for this long is given up.
    static constexpr int stallTimeoutMs = 60'000;

private:
    QNetworkAccessManager& m_network;
    SerialWorker& m_worker;
};

} // namespace kestu
