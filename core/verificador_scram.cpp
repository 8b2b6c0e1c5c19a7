#include "core/verificador_scram.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace v7 {

namespace {

QByteArray hmacSha256(const QByteArray& clave, const QByteArray& mensaje) {
    return QMessageAuthenticationCode::hash(mensaje, clave, QCryptographicHash::Sha256);
}

} // namespace

QString verificadorScram(const QByteArray& clave, const QByteArray& sal, int iteraciones) {
    // PBKDF2 with HMAC-SHA-256, one block of 32 bytes.
    QByteArray u = hmacSha256(clave, sal + QByteArray("\x00\x00\x00\x01", 4));
    QByteArray salada = u;
    for (int i = 1; i < iteraciones; ++i) {
        u = hmacSha256(clave, u);
        for (qsizetype k = 0; k < salada.size(); ++k) {
            salada[k] = char(salada.at(k) ^ u.at(k));
        }
    }
    const QByteArray guardada = QCryptographicHash::hash(hmacSha256(salada, "Client Key"), QCryptographicHash::Sha256);
    const QByteArray servidor = hmacSha256(salada, "Server Key");
    return QStringLiteral("SCRAM-SHA-256$%1:%2$%3:%4")
        .arg(iteraciones)
        .arg(QString::fromLatin1(sal.toBase64()), QString::fromLatin1(guardada.toBase64()),
             QString::fromLatin1(servidor.toBase64()));
}

bool esClaveCifrada(const QString& clave) {
    static const QRegularExpression md5(QStringLiteral("^md5[0-9a-f]{32}$"));
    static const QRegularExpression scram(
        QStringLiteral("^SCRAM-SHA-256\\$([0-9]+):([A-Za-z0-9+/=]+)\\$([A-Za-z0-9+/=]+):([A-Za-z0-9+/=]+)$"));
    if (md5.match(clave).hasMatch()) {
        return true;
    }
    const auto m = scram.match(clave);
    if (!m.hasMatch() || m.captured(1).toInt() <= 0) {
        return false;
    }
    // The keys are SHA-256 values: 32 bytes each once decoded.
    for (int i = 2; i <= 4; ++i) {
        const auto d =
            QByteArray::fromBase64Encoding(m.captured(i).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!d || (i > 2 && d.decoded.size() != 32) || d.decoded.isEmpty()) {
            return false;
        }
    }
    return true;
}

QString verificadorScramNuevo(const QString& clave) {
    QByteArray sal(16, '\0');
    for (char& b : sal) {
        b = char(QRandomGenerator::system()->bounded(256));
    }
    return verificadorScram(clave.toUtf8(), sal);
}

} // namespace v7
