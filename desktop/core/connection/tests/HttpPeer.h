// A loopback HTTP(S) server for the tests: each request goes to a handler
// that chooses the answer, or silence.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <functional>
#include <memory>

namespace tavrine::test {

struct HttpRequest {
    QByteArray method;
    QUrl url; // path and query
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body; // as long as its Content-Length says
    QByteArray header(const QByteArray &name) const;
};

struct HttpAnswer {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    bool silent = false; // keep the connection open and never answer
    QList<QPair<QByteArray, QByteArray>> headers = {}; // more response headers
};

// A self-signed certificate for 127.0.0.1 and localhost, made by openssl.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
    static TestCertificate make();
};

// A certificate made once per process and trusted from then on by every
// TLS client of the process that uses the default configuration.
const TestCertificate &trustedCertificate();

class HttpPeer {
public:
    using Handler = std::function<HttpAnswer(const HttpRequest &)>;

    // With a certificate the peer speaks HTTPS.
    explicit HttpPeer(Handler handler, const TestCertificate *tls = nullptr);
    ~HttpPeer();
    quint16 port() const;
    QList<HttpRequest> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace tavrine::test
