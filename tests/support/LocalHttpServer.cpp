/*
 * Answers HTTP requests on the loopback address from a table of responses keyed by path. Bytes
 * arriving on a connection go to answer(), which waits for the blank line that ends the request
 * head, counts the request and writes the reply. Register a response with serve() before the
 * client asks for it.
 */
#include "support/LocalHttpServer.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace kestu::test {

LocalHttpServer::LocalHttpServer()
{
    // Port 0 lets the system pick a free port, which url() reads back.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("LocalHttpServer: cannot listen on 127.0.0.1");
    QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

void LocalHttpServer::serve(const QString& path, Response response)
{
    m_responses.insert(path, std::move(response));
}

QUrl LocalHttpServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

void LocalHttpServer::answer(QTcpSocket* socket)
{
    // One request per connection: gather its head, then answer and close.
    const QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    // The head may arrive in pieces, so what came so far stays with the socket between calls.
    socket->setProperty("head", head);
    if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);

    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QString path = requestLine.size() >= 2 ? QString::fromLatin1(requestLine.at(1)) : QString();
    // Counted before the lookup, so requests that end in 404 count too.
    m_requests[path] += 1;
    const Response response = m_responses.value(path, Response {404, QByteArrayLiteral("not found"), {}, -1});

    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + (response.status == 200 ? " OK" : " Other")
                     + "\r\nContent-Length: " + QByteArray::number(response.body.size())
                     + "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
    for (const auto& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    // With a 10-byte body and cutAfter 4, Content-Length says 10 but 4 bytes go out; 0 sends the
    // head alone.
    out += response.cutAfter >= 0 ? response.body.left(response.cutAfter) : response.body;
    socket->write(out);
    socket->disconnectFromHost();  // after the buffered bytes are written
}

} // namespace kestu::test
