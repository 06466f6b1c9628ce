/*
 * Makes random URL-safe tokens and, from them, the verifier and challenge of a PKCE pair.
 */
#include "pkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace {
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
}

QByteArray randomUrlSafeToken(int byteCount)
{
    QByteArray bytes(byteCount, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes.toBase64(kBase64Url);
}

PkcePair PkcePair::generate()
{
    PkcePair pair;
    pair.verifier = randomUrlSafeToken(32);
    pair.challenge = challengeFor(pair.verifier);
    return pair;
}

QByteArray PkcePair::challengeFor(const QByteArray& verifier)
{
    // Hashes the verifier's encoded text, not the 32 bytes behind it, because the text is what the
    // token request sends.
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(kBase64Url);
}
