#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests that fetch files: each path answers with a
// fixed response, which can also stop after part of its body.
// Runs on the thread that creates it; the test's event loop must turn.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QUrl>

namespace kestu::test {

class LocalHttpServer : public QObject {
public:
    struct Response {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;  // extra headers, e.g. Location
        // Close the connection after this many body bytes (Content-Length still announces
        // the whole body); -1 sends everything.
        qint64 cutAfter = -1;
    };

    LocalHttpServer();

    // Serves `response` for GET `path` (e.g. "/models/ggml-tiny.bin"); other paths get 404.
    void serve(const QString& path, Response response);
    void serveFile(const QString& path, QByteArray body) { serve(path, Response {200, std::move(body), {}, -1}); }

    // "http://127.0.0.1:<port>" followed by `path`.
    QUrl url(const QString& path = {}) const;
    int requestCount(const QString& path) const { return m_requests.value(path); }

private:
    void answer(class QTcpSocket* socket);

    QTcpServer m_server;
    QHash<QString, Response> m_responses;
    QHash<QString, int> m_requests;
};

} // namespace kestu::test
