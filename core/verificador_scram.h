// Passwords as the server stores them for SCRAM-SHA-256, computed here so that a password itself is never
// sent in a statement (nor written to the server's log when the statement fails).
#pragma once

#include <QByteArray>
#include <QString>

namespace v7 {

// "SCRAM-SHA-256$<iterations>:<salt>$<stored key>:<server key>", all keys in base64.
QString verificadorScram(const QByteArray& clave, const QByteArray& sal, int iteraciones = 4096);

// The same with a fresh random salt of 16 bytes, for a password typed as text, prepared as the client library
// prepares it before it logs in (clavePreparada).
QString verificadorScramNuevo(const QString& clave);

// Sent first in a transaction whose statements carry a verifier: for the rest of the transaction no statement of
// it reaches the server's log, not even one that fails. Only a superuser may change these settings; for any other
// login it does nothing (and does not fail).
inline const QString kFueraDeBitacora =
    QStringLiteral("SELECT set_config('log_statement', 'none', true), set_config('log_min_error_statement', "
                   "'panic', true), set_config('log_min_duration_statement', '-1', true) WHERE (SELECT rolsuper "
                   "FROM pg_catalog.pg_roles WHERE rolname = current_user)");

// A password as the client library hands it to SCRAM: SASLprep (RFC 4013) of its UTF-8 (spaces of other
// alphabets become " ", characters that stand for nothing go, compatibility forms are normalized, NFKC), or its
// UTF-8 as it is when it is plain ASCII or SASLprep would refuse it. The server prepares a password the same way.
QByteArray clavePreparada(const QString& clave);

// Whether a password text is one the server stores as it is given (an md5 hash: "md5" and 32 lowercase hex
// digits, or a well-formed SCRAM-SHA-256 verifier as above); any other text is a password in clear.
bool esClaveCifrada(const QString& clave);

} // namespace v7
