// Passwords as the server stores them for SCRAM-SHA-256, computed here so that a password itself is never
// sent in a statement (nor written to the server's log when the statement fails).
#pragma once

#include <QByteArray>
#include <QString>

namespace v7 {

// "SCRAM-SHA-256$<iterations>:<salt>$<stored key>:<server key>", all keys in base64.
QString verificadorScram(const QByteArray& clave, const QByteArray& sal, int iteraciones = 4096);

// The same with a fresh random salt of 16 bytes, for a password typed as text (sent as UTF-8, as the client
// library sends it).
QString verificadorScramNuevo(const QString& clave);

// Whether a password text is one the server stores as it is given (an md5 hash: "md5" and 32 lowercase hex
// digits, or a well-formed SCRAM-SHA-256 verifier as above); any other text is a password in clear.
bool esClaveCifrada(const QString& clave);

} // namespace v7
