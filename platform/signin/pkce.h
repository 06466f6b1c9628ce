#pragma once

#include <QByteArray>

// Proof Key for Code Exchange: the verifier stays with us, its S256 challenge goes with the
// authorization request, and the token request proves we are the one who asked.
struct PkcePair {
    QByteArray verifier;
    QByteArray challenge;

    // 32 bytes from the system's secure random source, base64url without padding (43 chars).
    static PkcePair generate();
    // BASE64URL(SHA256(verifier)) without padding.
    static QByteArray challengeFor(const QByteArray& verifier);
};

// A random value for the OAuth "state" (and nonces): 32 secure random bytes, base64url.
QByteArray randomUrlSafeToken(int byteCount = 32);
