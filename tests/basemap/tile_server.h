// A tile server on 127.0.0.1 for the tests, answering /z/x/y.png with the fixture colours or misbehaving
// as told. It runs on the test's own thread: the basemap's event loop serves it while it waits.
#pragma once

#include "basemap_fixture.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <map>
#include <vector>

namespace basemaptest {

class TileServer : public QObject {
  public:
    enum class Mode {
        Fresh,       // 200 with an hour of freshness
        Revalidate,  // 200 that must be checked again every time (no-cache); 304 when the tag matches
        NotFound,    // 404
        ServerError, // 500
        Garbage,     // 200 whose bytes are no image
        Stall,       // reads the request and never answers
        Slow,        // as Fresh, 150 ms late
    };

    explicit TileServer(Mode mode) : m_mode(mode)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        m_port = m_server.serverPort();
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                m_sockets.push_back(socket);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
            }
        });
    }
    ~TileServer() override { Close(); }

    // The same after Close(): a server gone, at the address it had.
    QString Template() const { return QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(m_port); }
    void SetMode(Mode mode) { m_mode = mode; }
    // Gone: no more connections, and the open ones cut.
    void Close()
    {
        m_server.close();
        for (const QPointer<QTcpSocket>& socket : m_sockets)
            if (socket)
                socket->abort();
        m_sockets.clear();
    }

    int requests = 0;
    int notModified = 0;
    int open = 0;
    int mostOpen = 0;
    std::vector<QByteArray> userAgents;
    std::vector<QByteArray> paths;

  private:
    void Read(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            const int end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer.left(end);
            buffer.remove(0, end + 4);
            Answer(socket, head);
        }
    }

    static QByteArray Header(const QByteArray& head, const QByteArray& name)
    {
        for (const QByteArray& line : head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name)
                return line.mid(colon + 1).trimmed();
        }
        return QByteArray();
    }

    void Answer(QTcpSocket* socket, const QByteArray& head)
    {
        ++requests;
        ++open;
        mostOpen = std::max(mostOpen, open);
        userAgents.push_back(Header(head, "user-agent"));
        const QByteArray path = head.left(head.indexOf('\r')).split(' ').value(1);
        paths.push_back(path);
        static const QRegularExpression tilePath(QStringLiteral("^/(\\d+)/(\\d+)/(\\d+)\\.png$"));
        const QRegularExpressionMatch match = tilePath.match(QString::fromLatin1(path));
        const QRgb colour =
            match.hasMatch()
                ? TileColour(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt())
                : qRgb(0, 0, 0);
        QByteArray reply;
        switch (m_mode) {
        case Mode::Stall:
            return;
        case Mode::NotFound:
            reply = Response("404 Not Found", "text/plain", "no such tile", "");
            break;
        case Mode::ServerError:
            reply = Response("500 Internal Server Error", "text/plain", "broken", "");
            break;
        case Mode::Garbage:
            reply = Response("200 OK", "image/png", QByteArray(300, 'G'), "Cache-Control: max-age=3600\r\n");
            break;
        case Mode::Revalidate:
            if (Header(head, "if-none-match") == "\"same\"") {
                ++notModified;
                reply = Response("304 Not Modified", "", "", "ETag: \"same\"\r\nCache-Control: no-cache\r\n");
            } else {
                reply = Response("200 OK", "image/png", SolidTile(colour),
                                 "ETag: \"same\"\r\nCache-Control: no-cache\r\n");
            }
            break;
        case Mode::Fresh:
        case Mode::Slow:
            reply = Response("200 OK", "image/png", SolidTile(colour), "Cache-Control: max-age=3600\r\n");
            break;
        }
        QPointer<QTcpSocket> guard(socket);
        auto send = [this, guard, reply] {
            --open;
            if (guard)
                guard->write(reply);
        };
        if (m_mode == Mode::Slow)
            QTimer::singleShot(150, this, send);
        else
            send();
    }

    static QByteArray Response(const char* status, const char* type, const QByteArray& body,
                               const char* extra)
    {
        QByteArray r = QByteArray("HTTP/1.1 ") + status + "\r\n";
        if (*type)
            r += QByteArray("Content-Type: ") + type + "\r\n";
        r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n" + extra + "\r\n";
        return r + body;
    }

    Mode m_mode;
    QTcpServer m_server;
    quint16 m_port = 0;
    std::vector<QPointer<QTcpSocket>> m_sockets;
    std::map<QTcpSocket*, QByteArray> m_buffers;
};

} // namespace basemaptest
