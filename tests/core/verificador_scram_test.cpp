// A password as the server's verifier is computed from it: prepared as the client library prepares it when it
// logs in (SASLprep), so that a login made with the verifier accepts the password typed.
#include "core/verificador_scram.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace v7;

namespace {

TEST(ClavePreparada, AsTheClientLibraryPreparesItBeforeItLogsIn) {
    const struct {
        QString clave;
        QString preparada;
    } casos[] = {
        // Plain ASCII is used as it is, control characters included.
        {QStringLiteral("pa'ss}w;rd $(x)"), QStringLiteral("pa'ss}w;rd $(x)")},
        {QStringLiteral("a\tb"), QStringLiteral("a\tb")},
        // Other spaces become a space; what stands for nothing goes; compatibility forms are normalized.
        {QStringLiteral("x\u00A0y\u3000z"), QStringLiteral("x y z")},
        {QStringLiteral("s\u00ADt\u200Bu"), QStringLiteral("st u")},
        {QStringLiteral("a\u00BDb\u00AA"), QStringLiteral("a1\u20442ba")},
        {QStringLiteral("\u2168 \u00B2"), QStringLiteral("IX 2")},
        {QStringLiteral("pla\u0301n"), QStringLiteral("plán")},
        {QStringLiteral("año€é"), QStringLiteral("año€é")},
        // What SASLprep refuses is used as it is: a control character, a private character, mixed directions.
        {QStringLiteral("\u00E9\t\u00BD"), QStringLiteral("\u00E9\t\u00BD")},
        {QStringLiteral("\uE000\u00BD"), QStringLiteral("\uE000\u00BD")},
        {QStringLiteral("a\u05D0\u00BD"), QStringLiteral("a\u05D0\u00BD")},
        {QStringLiteral("\u05D0\u05D1"), QStringLiteral("\u05D0\u05D1")},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(clavePreparada(c.clave), c.preparada.toUtf8()) << c.clave.toStdString();
    }
}

TEST(VerificadorScram, EachCarriesItsOwnSaltAndTheServersForm) {
    static const QRegularExpression forma(
        QStringLiteral("^SCRAM-SHA-256\\$4096:[A-Za-z0-9+/]{22}==\\$[A-Za-z0-9+/]{43}=:[A-Za-z0-9+/]{43}=$"));
    const QString a = verificadorScramNuevo(QStringLiteral("clave\u00A0"));
    const QString b = verificadorScramNuevo(QStringLiteral("clave\u00A0"));
    EXPECT_TRUE(forma.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, b);
    // The same salt gives the verifier of the prepared password.
    const QByteArray sal =
        QByteArray::fromBase64(a.section(QLatin1Char('$'), 1, 1).section(QLatin1Char(':'), 1, 1).toLatin1());
    EXPECT_EQ(verificadorScram(QByteArray("clave "), sal), a);
}

} // namespace
