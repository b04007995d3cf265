// What the delay benchmarks measure against: engine inbounds of the four
// kinds of share link users import (VLESS with REALITY and Vision, VMess,
// Trojan, Shadowsocks), the links that point at them, and loopback sites on
// threads of their own: the HTTP server the tests reach, answering after a
// wait, and the TLS 1.3 site REALITY borrows.
#pragma once

#include "HttpPeer.h"
#include "X25519Keys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>


#include <atomic>
#include <memory>

namespace tavrine::bench {

inline const QString Uuid = QStringLiteral("7e3b9d24-51a6-4c8f-a2e0-6b1d9c4f3a57");
inline const QString Password = QStringLiteral("bench-secret");
inline const QString ShortId = QStringLiteral("6ba85179e30d4fc2");
inline constexpr int Kinds = 4;

using test::KeyPair;
using test::urlSafe;
using test::x25519;

struct Reality {
    int borrowedSite = 0; // port of the TLS 1.3 site
    KeyPair keys;
    QString shortId = ShortId;
};

// The engine inbound of a server of kind (index % Kinds) on port.
inline QJsonObject inboundOf(int index, int port, const Reality &reality)
{
    const auto inbound = [port](const char *protocol, const QJsonObject &settings, const QJsonObject &stream = {}) {
        QJsonObject in {{"listen", "127.0.0.1"}, {"port", port}, {"protocol", protocol}, {"settings", settings}};
        if (!stream.isEmpty())
            in.insert("streamSettings", stream);
        return in;
    };
    switch (index % Kinds) {
    case 0: {
        const QJsonObject settings {{"target", QStringLiteral("127.0.0.1:%1").arg(reality.borrowedSite)},
                                    {"serverNames", QJsonArray {"localhost"}},
                                    {"privateKey", urlSafe(reality.keys.secret)},
                                    {"shortIds", QJsonArray {reality.shortId}}};
        return inbound("vless",
                       {{"clients", QJsonArray {QJsonObject {{"id", Uuid}, {"flow", "xtls-rprx-vision"}}}},
                        {"decryption", "none"}},
                       {{"network", "raw"}, {"security", "reality"}, {"realitySettings", settings}});
    }
    case 1:
        return inbound("vmess", {{"clients", QJsonArray {QJsonObject {{"id", Uuid}}}}});
    case 2:
        return inbound("trojan", {{"clients", QJsonArray {QJsonObject {{"password", Password}}}}});
    default:
        return inbound("shadowsocks", {{"method", "aes-128-gcm"}, {"password", Password}, {"network", "tcp,udp"}});
    }
}

// One engine with the inbounds given, every connection to the HTTP server.
inline QJsonObject serverConfig(const QJsonArray &inbounds, int httpPort)
{
    return {
        {"log", QJsonObject {{"loglevel", "warning"}}},
        {"inbounds", inbounds},
        {"outbounds", QJsonArray {QJsonObject {
                          {"protocol", "freedom"},
                          {"settings", QJsonObject {{"redirect", QStringLiteral("127.0.0.1:%1").arg(httpPort)}}}}}},
    };
}

// The share link of server index, of kind (index % Kinds), at port.
inline QString linkOf(int index, int port, const Reality &reality)
{
    const QString name = QStringLiteral("#Server%20%1").arg(index);
    switch (index % Kinds) {
    case 0:
        return QStringLiteral("vless://%1@127.0.0.1:%2?type=tcp&flow=xtls-rprx-vision&security=reality&sni=localhost"
                              "&fp=chrome&pbk=%3&sid=%4")
                   .arg(Uuid)
                   .arg(port)
                   .arg(urlSafe(reality.keys.open), reality.shortId)
            + name;
    case 1: {
        const QJsonObject v {{"v", "2"}, {"ps", QStringLiteral("Server %1").arg(index)}, {"add", "127.0.0.1"},
                             {"port", QString::number(port)}, {"id", Uuid}, {"aid", "0"}, {"net", "tcp"},
                             {"type", "none"}, {"tls", ""}};
        return QStringLiteral("vmess://") + QJsonDocument(v).toJson(QJsonDocument::Compact).toBase64();
    }
    case 2:
        return QStringLiteral("trojan://%1@127.0.0.1:%2?security=none&type=tcp").arg(Password).arg(port) + name;
    default:
        return QStringLiteral("ss://")
            + QByteArray("aes-128-gcm:" + Password.toUtf8()).toBase64(QByteArray::Base64UrlEncoding
                                                                       | QByteArray::OmitTrailingEquals)
            + QStringLiteral("@127.0.0.1:%1").arg(port) + name;
    }
}

// Answers every request with 204 after a wait, on a thread and event loop
// of its own; with a certificate it speaks TLS 1.3, as the site REALITY
// borrows must.
class Site : public QThread {
public:
    Site(int waitMs, const test::TestCertificate *tls)
        : m_waitMs(waitMs)
        , m_tls(tls)
    { }
    ~Site() override { stop(); }
    quint16 port() const { return m_port; }
    int answered() const { return m_answered; }
    bool listening()
    {
        while (m_port == 0 && isRunning())
            QThread::msleep(10);
        return m_port != 0;
    }
    void stop()
    {
        quit();
        wait();
    }

protected:
    void run() override
    {
        std::unique_ptr<QTcpServer> server;
        if (m_tls) {
            auto ssl = std::make_unique<QSslServer>();
            QSslConfiguration c = QSslConfiguration::defaultConfiguration();
            c.setLocalCertificate(m_tls->certificate);
            c.setPrivateKey(m_tls->key);
            c.setProtocol(QSsl::TlsV1_3OrLater);
            // A request for the client's certificate is no handshake a
            // site would send, and REALITY mirrors what the site sends.
            c.setPeerVerifyMode(QSslSocket::VerifyNone);
            ssl->setSslConfiguration(c);
            server = std::move(ssl);
        } else {
            server = std::make_unique<QTcpServer>();
        }
        QObject::connect(server.get(), &QTcpServer::pendingConnectionAvailable, server.get(), [&] {
            while (QTcpSocket *s = server->nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
                    *buffer += s->readAll();
                    for (qsizetype end; (end = buffer->indexOf("\r\n\r\n")) >= 0;) {
                        buffer->remove(0, end + 4);
                        QTimer::singleShot(m_waitMs, s, [this, s] {
                            s->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
                            ++m_answered;
                        });
                    }
                });
            }
        });
        if (!server->listen(QHostAddress::LocalHost, 0))
            return;
        m_port = server->serverPort();
        exec();
    }

private:
    int m_waitMs;
    const test::TestCertificate *m_tls;
    std::atomic<quint16> m_port {0};
    std::atomic<int> m_answered {0};
};

} // namespace tavrine::bench
