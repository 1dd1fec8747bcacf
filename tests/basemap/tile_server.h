// A tile server on 127.0.0.1 for the tests, answering /z/x/y.png with the fixture colours or misbehaving
// as told. It runs on the test's own thread: the basemap's event loop serves it while it waits.
#pragma once

#include "basemap_fixture.h"

#include <QByteArray>
#include <QElapsedTimer>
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

// Serves tiles to the code under test over real local sockets. Its counters and request log are
// public so a test can read them after a render. The mode is read per request, so SetMode changes
// only how later requests are answered.
class TileServer : public QObject {
  public:
    enum class Mode {
        Fresh,              // 200 with an hour of freshness
        Revalidate,         // 200 that must be checked again every time (no-cache); 304 when the tag matches
        NotFound,           // 404
        ServerError,        // 500
        Garbage,            // 200 whose bytes are no image
        Stall,              // reads the request and never answers
        Slow,               // as Fresh, 150 ms late
        Huge,               // 200 announcing and sending 8 MB
        HugeUnannounced,    // 200 sending 8 MB without a length, then closing
        GarbageUnannounced, // 200 whose bytes are no image, without a length, then closing
        Redirect,           // 302 to /r1/z/x/y.png, /r2/..., up to redirectHops, then as redirectEnd
        Shallow,            // as Fresh up to zoom 2, 404 deeper
    };

    explicit TileServer(Mode mode) : m_mode(mode)
    {
        // Port 0 gives a free local port, kept in m_port. Every accepted socket is remembered for
        // Close and answered from its readyRead.
        m_server.listen(QHostAddress::LocalHost, 0);
        m_port = m_server.serverPort();
        sinceStart.start();
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection, since one newConnection signal can stand for
            // several.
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
    quint16 Port() const { return m_port; }
    // Gone: no more connections, and the open ones cut.
    void Close()
    {
        // The QPointer is null for sockets already destroyed, so only live ones are aborted. abort
        // drops them without sending what is still queued.
        m_server.close();
        for (const QPointer<QTcpSocket>& socket : m_sockets)
            if (socket)
                socket->abort();
        m_sockets.clear();
    }

    // The number of 302 hops before the real answer. With 2, /3/4/5.png goes to /r1/3/4/5.png,
    // then /r2/3/4/5.png, which gets the redirectEnd answer.
    int redirectHops = 2;
    Mode redirectEnd = Mode::Fresh;
    // Where the redirects point, "http://127.0.0.1:PORT" unless told.
    QByteArray redirectHost;
    // The next this many answers are 503 with this Retry-After, whatever the mode.
    int busyAnswers = 0;
    QByteArray retryAfter = "1";
    // Each busy answer after the first goes out this much later than the one before (a loaded server).
    int busyStaggerMs = 0;
    // Busy answers sent so far. Answer n, counting from 0, waits busyStaggerMs × n, so a stagger
    // of 100 gives 0, 100, 200 ms.
    int busySent = 0;
    QElapsedTimer sinceStart;
    std::vector<qint64> requestTimes; // ms since the server started

    // requests counts every request head read; notModified counts the 304s sent.
    int requests = 0;
    int notModified = 0;
    // open rises as a request is read and falls when its answer is written. mostOpen is thus the
    // most requests awaiting an answer at once.
    int open = 0;
    int mostOpen = 0;
    std::vector<QByteArray> userAgents;
    std::vector<QByteArray> paths;

  private:
    // Requests may arrive in pieces or several at once. Bytes collect per socket, and each
    // complete head up to the blank line is answered in order. Bytes after a head stay for the
    // next head, as request bodies are not expected.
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

    // name must be lowercase, as only the line's own name is lowered. Values are trimmed, which
    // also drops the \r that splitting on \n leaves. An absent header gives an empty array.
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
        // The second word of the request line, /3/4/5.png from GET /3/4/5.png HTTP/1.1.
        const QByteArray path = head.left(head.indexOf('\r')).split(' ').value(1);
        paths.push_back(path);
        requestTimes.push_back(sinceStart.elapsed());
        // An optional /rN prefix from a redirect hop, then z, x and y. A path that doesn't match
        // gets z 0 and a black tile.
        static const QRegularExpression tilePath(
            QStringLiteral("^(?:/r(\\d+))?/(\\d+)/(\\d+)/(\\d+)\\.png$"));
        const QRegularExpressionMatch match = tilePath.match(QString::fromLatin1(path));
        const int z = match.captured(2).toInt();
        const QRgb colour = match.hasMatch()
                                ? TileColour(z, match.captured(3).toInt(), match.captured(4).toInt())
                                : qRgb(0, 0, 0);
        Mode mode = m_mode;
        QByteArray reply;
        // Busy answers come before any mode, Stall and Redirect included, and each uses up one of
        // busyAnswers.
        if (busyAnswers > 0) {
            --busyAnswers;
            const QByteArray busy = Response("503 Service Unavailable", "text/plain", "busy",
                                             ("Retry-After: " + retryAfter + "\r\n").constData());
            const int late = busyStaggerMs * busySent++;
            if (late == 0) {
                Send(socket, busy);
            } else {
                QPointer<QTcpSocket> guard(socket);
                QTimer::singleShot(late, this, [this, guard, busy] {
                    --open;
                    if (guard)
                        guard->write(busy);
                });
            }
            return;
        }
        if (mode == Mode::Redirect) {
            const int hop = match.captured(1).toInt();
            if (hop < redirectHops) {
                const QByteArray host =
                    redirectHost.isEmpty() ? "http://127.0.0.1:" + QByteArray::number(m_port) : redirectHost;
                // rest drops the /rN prefix. For /r1/3/4/5.png, indexOf('/', 1) is 3, leaving
                // /3/4/5.png, so the next Location is /r2/3/4/5.png.
                const QByteArray rest = path.mid(match.captured(1).isEmpty() ? 0 : path.indexOf('/', 1));
                Send(socket, Response("302 Found", "text/plain", "moved",
                                      ("Location: " + host + "/r" + QByteArray::number(hop + 1) + rest +
                                       "\r\nCache-Control: max-age=3600\r\n")
                                          .constData()));
                return;
            }
            mode = redirectEnd;
        }
        if (mode == Mode::Shallow)
            mode = z > 2 ? Mode::NotFound : Mode::Fresh;
        switch (mode) {
        // The request is counted but nothing is written, leaving the client to its own time limit.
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
        case Mode::Huge:
            reply =
                Response("200 OK", "image/png", QByteArray(8 << 20, 'H'), "Cache-Control: max-age=3600\r\n");
            break;
        case Mode::HugeUnannounced:
        case Mode::GarbageUnannounced: {
            const QByteArray body(mode == Mode::Huge || mode == Mode::HugeUnannounced ? 8 << 20 : 300, 'G');
            // Written at once, without Content-Length and with Connection: close, so the body ends
            // only when the socket closes. The disconnect waits until every byte has gone.
            --open;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: max-age=3600\r\n"
                          "Connection: close\r\n\r\n" +
                          body);
            QPointer<QTcpSocket> guard(socket);
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [guard] {
                if (guard && guard->bytesToWrite() == 0)
                    guard->disconnectFromHost();
            });
            return;
        }
        case Mode::Redirect:
        case Mode::Shallow:
            break;
        case Mode::Revalidate:
            // Only the exact quoted tag same gets a 304. Anything else, including no
            // If-None-Match, gets a full tile carrying that tag.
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
        // The 150 ms delay applies when the server's own mode is Slow. guard makes the late write
        // do nothing if the socket is gone by then.
        if (m_mode == Mode::Slow)
            QTimer::singleShot(150, this, send);
        else
            send();
    }

    // For answers written at once, such as busy and redirect replies.
    void Send(QTcpSocket* socket, const QByteArray& reply)
    {
        --open;
        socket->write(reply);
    }

    // Content-Length is always sent, 0 for an empty body as in the 304, and an empty type leaves
    // out Content-Type. extra must end each header it holds with \r\n, as the blank line follows
    // it directly.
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
    // Request bytes not yet answered, per socket, kept between readyRead signals.
    std::map<QTcpSocket*, QByteArray> m_buffers;
};

} // namespace basemaptest
