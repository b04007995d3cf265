// X25519 key pairs for the REALITY servers tests and benchmarks run on
// loopback, and the URL-safe Base64 their links carry keys in.
#pragma once

#include <QByteArray>
#include <QString>

#include <openssl/evp.h>

namespace tavrine::test {

// An X25519 pair as raw 32-byte halves; empty when OpenSSL made none.
struct KeyPair {
    QByteArray secret;
    QByteArray open;
};

inline KeyPair x25519()
{
    KeyPair pair;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
    EVP_PKEY *key = nullptr;
    if (ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &key) == 1) {
        size_t length = 32;
        pair.secret.resize(32);
        pair.open.resize(32);
        EVP_PKEY_get_raw_private_key(key, reinterpret_cast<unsigned char *>(pair.secret.data()), &length);
        length = 32;
        EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(pair.open.data()), &length);
    }
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    return pair;
}

inline QString urlSafe(const QByteArray &raw)
{
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace tavrine::test
