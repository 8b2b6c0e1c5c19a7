/*
 * Builds the SCRAM-SHA-256 verifier the server stores for a password, and tells whether a text is
 * already such a verifier or an md5 hash. A typed password goes first through clavePreparada,
 * which applies SASLprep with the anonymous helpers that test code points against RFC 3454 ranges.
 * verificadorScram then derives the salted password by PBKDF2 and, from it, the stored key and the
 * server key. verificadorScramNuevo joins the two steps with a 16-byte salt from the system random
 * generator. esClaveCifrada only checks the text's form and never contacts the server.
 */
#include "core/verificador_scram.h"

#include <QCryptographicHash>
#include <QList>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <initializer_list>

namespace v7 {

namespace {

// Takes the key first and the message second, the reverse of QMessageAuthenticationCode::hash's
// own parameter order, so callers read as HMAC(key, message).
QByteArray hmacSha256(const QByteArray& clave, const QByteArray& mensaje) {
    return QMessageAuthenticationCode::hash(mensaje, clave, QCryptographicHash::Sha256);
}

struct Rango {
    char32_t desde, hasta;
};

// Both ends of each range are inclusive; true as soon as c falls inside any one of them.
bool en(char32_t c, std::initializer_list<Rango> rangos) {
    return std::any_of(rangos.begin(), rangos.end(), [c](const Rango& r) { return c >= r.desde && c <= r.hasta; });
}

// RFC 3454, table C.1.2: spaces other than ASCII's.
bool esEspacioNoAscii(char32_t c) {
    return en(
        c,
        {{0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200B}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}});
}

// Table B.1: characters commonly mapped to nothing.
bool seOmite(char32_t c) {
    return en(c, {{0x00AD, 0x00AD},
                  {0x034F, 0x034F},
                  {0x1806, 0x1806},
                  {0x180B, 0x180D},
                  {0x200B, 0x200D},
                  {0x2060, 0x2060},
                  {0xFE00, 0xFE0F},
                  {0xFEFF, 0xFEFF}});
}

// Tables C.1.2 to C.9 and unassigned code points: what SASLprep refuses in its output.
bool prohibido(char32_t c) {
    // The mask test catches the last two code points of every plane, not only U+FFFE and U+FFFF,
    // because only the low 16 bits are compared.
    if (esEspacioNoAscii(c) || (c & 0xFFFE) == 0xFFFE || QChar::category(c) == QChar::Other_NotAssigned) {
        return true;
    }
    return en(c, {{0x0000, 0x001F},
                  {0x007F, 0x009F},
                  {0x0340, 0x0341},
                  {0x06DD, 0x06DD},
                  {0x070F, 0x070F},
                  {0x180E, 0x180E},
                  {0x200C, 0x200F},
                  {0x2028, 0x202E},
                  {0x2060, 0x2063},
                  {0x206A, 0x206F},
                  {0x2FF0, 0x2FFB},
                  {0xD800, 0xF8FF},
                  {0xFDD0, 0xFDEF},
                  {0xFEFF, 0xFEFF},
                  {0xFFF9, 0xFFFD},
                  {0x1D173, 0x1D17A},
                  {0xE0001, 0xE0001},
                  {0xE0020, 0xE007F},
                  {0xF0000, 0x10FFFF}});
}

} // namespace

QString verificadorScram(const QByteArray& clave, const QByteArray& sal, int iteraciones) {
    // PBKDF2 with HMAC-SHA-256, one block of 32 bytes.
    QByteArray u = hmacSha256(clave, sal + QByteArray("\x00\x00\x00\x01", 4));
    // U1 is HMAC(password, salt followed by the block number 1 as four big-endian bytes), as
    // PBKDF2 requires for its first block; salada accumulates the XOR of U1 to Un.
    QByteArray salada = u;
    // With one iteration the loop never runs and the salted password is U1 itself; with the
    // default 4096 it folds in 4095 more values, each an HMAC of the previous one.
    for (int i = 1; i < iteraciones; ++i) {
        u = hmacSha256(clave, u);
        for (qsizetype k = 0; k < salada.size(); ++k) {
            salada[k] = char(salada.at(k) ^ u.at(k));
        }
    }
    // The stored key is SHA-256 of HMAC(salted password, "Client Key"); the server key is
    // HMAC(salted password, "Server Key") without a further hash.
    const QByteArray guardada = QCryptographicHash::hash(hmacSha256(salada, "Client Key"), QCryptographicHash::Sha256);
    const QByteArray servidor = hmacSha256(salada, "Server Key");
    // The integer arg fills %1 first; the three-string arg then fills the lowest remaining
    // placeholders, %2 to %4, in order: salt, stored key, server key.
    return QStringLiteral("SCRAM-SHA-256$%1:%2$%3:%4")
        .arg(iteraciones)
        .arg(QString::fromLatin1(sal.toBase64()), QString::fromLatin1(guardada.toBase64()),
             QString::fromLatin1(servidor.toBase64()));
}

QByteArray clavePreparada(const QString& clave) {
    const QByteArray tal = clave.toUtf8();
    // Plain ASCII skips mapping, normalization and every check, and its bytes are used unchanged.
    if (std::all_of(tal.begin(), tal.end(), [](char b) { return uchar(b) < 0x80; })) {
        return tal;
    }
    // Mapped: other spaces become one, what stands for nothing goes; then normalized.
    QString mapeada;
    // Works on whole code points, so characters outside the BMP are tested as one value rather
    // than as two surrogates.
    for (const char32_t c : clave.toUcs4()) {
        if (esEspacioNoAscii(c)) {
            mapeada += QLatin1Char(' ');
        } else if (!seOmite(c)) {
            mapeada += QString::fromUcs4(&c, 1);
        }
    }
    // An output that is empty (for example a password made only of characters that map to nothing)
    // or that holds a refused character falls back to the unprepared UTF-8.
    const QList<uint> salida = mapeada.normalized(QString::NormalizationForm_KC).toUcs4();
    if (salida.isEmpty() || std::any_of(salida.begin(), salida.end(), [](uint c) { return prohibido(c); })) {
        return tal;
    }
    // Text written right to left may not hold left-to-right text, and must begin and end with it.
    auto derecha = [](uint c) {
        const QChar::Direction d = QChar::direction(c);
        return d == QChar::DirR || d == QChar::DirAL;
    };
    // For example, Hebrew letters mixed with a Latin letter, or a right-to-left text that ends in
    // a digit, fail this rule and the raw UTF-8 is used instead.
    if (std::any_of(salida.begin(), salida.end(), derecha) &&
        (std::any_of(salida.begin(), salida.end(), [](uint c) { return QChar::direction(c) == QChar::DirL; }) ||
         !derecha(salida.first()) || !derecha(salida.last()))) {
        return tal;
    }
    // The code points are read directly as char32_t and written back as UTF-8 bytes.
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(salida.constData()), salida.size()).toUtf8();
}

bool esClaveCifrada(const QString& clave) {
    // Static, so each pattern is compiled only once and then shared by every call.
    static const QRegularExpression md5(QStringLiteral("^md5[0-9a-f]{32}$"));
    static const QRegularExpression scram(
        QStringLiteral("^SCRAM-SHA-256\\$([0-9]+):([A-Za-z0-9+/=]+)\\$([A-Za-z0-9+/=]+):([A-Za-z0-9+/=]+)$"));
    if (md5.match(clave).hasMatch()) {
        return true;
    }
    const auto m = scram.match(clave);
    // toInt gives 0 for a count that overflows int, so an over-long iteration count is refused
    // just like zero.
    if (!m.hasMatch() || m.captured(1).toInt() <= 0) {
        return false;
    }
    // The keys are SHA-256 values: 32 bytes each once decoded.
    for (int i = 2; i <= 4; ++i) {
        const auto d =
            QByteArray::fromBase64Encoding(m.captured(i).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // The salt (i == 2) may decode to any non-empty length; the two keys must decode to
        // exactly 32 bytes each.
        if (!d || (i > 2 && d.decoded.size() != 32) || d.decoded.isEmpty()) {
            return false;
        }
    }
    return true;
}

QString verificadorScramNuevo(const QString& clave) {
    // Each of the 16 bytes comes from bounded(256), so it takes any value from 0 to 255.
    QByteArray sal(16, '\0');
    for (char& b : sal) {
        b = char(QRandomGenerator::system()->bounded(256));
    }
    return verificadorScram(clavePreparada(clave), sal);
}

} // namespace v7
