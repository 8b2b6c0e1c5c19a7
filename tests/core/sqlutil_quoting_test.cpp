/*
 * Checks sqlutil's quoting and formatting helpers against a live server: quoted literals and
 * identifiers read back as the exact text they came from, numbers are written in their shortest
 * form, and booleanoDelServidor maps each accepted Boolean spelling and rejects the rest. The last
 * test opens its own db::Connection from the cluster's connection string, apart from the session.
 */
#include "core/sqlutil.h"
#include "platform/db.h"
#include "tests/support/pg_cluster.h"

#include <gtest/gtest.h>

using namespace v7;
using v7::test::PgCluster;

// Every quoted name and literal reads back on the server as exactly the text it was made from.
TEST(Quoting, IdentifiersAndLiteralsReadBackUnchanged) {
    const char* textos[] = {"simple",       "O'Brien",   "adm;in", "with \"quotes\"", "back\\slash", "x' OR '1'='1",
                            "Ñandú ümlaut", "trailing ", ""};
    // Each text makes a round trip: the quoted literal returns from SELECT, and the quoted name
    // returns from pg_attribute as the column's name; the empty text is skipped for names, since
    // PostgreSQL rejects a zero-length quoted identifier.
    for (const char* t : textos) {
        const QString texto = QString::fromUtf8(t);
        EXPECT_EQ(PgCluster::instance().scalar(QStringLiteral("SELECT ") + citarLiteral(texto)), texto) << t;
        if (!texto.isEmpty()) {
            // The quoted name becomes a column's name exactly as written.
            EXPECT_EQ(PgCluster::instance().scalar(QStringLiteral("CREATE TEMP TABLE q (") + citarIdentificador(texto) +
                                                   QStringLiteral(" int); SELECT attname FROM pg_attribute WHERE "
                                                                  "attrelid = 'q'::regclass AND attnum = 1")),
                      texto)
                << t;
        }
    }
    // Exact forms: a double quote in a name is doubled, schema and name are quoted apart and
    // joined by a dot, and a backslash turns the literal into E'' form with the backslash doubled.
    EXPECT_EQ(citarIdentificador(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
    EXPECT_EQ(citarIdentificador(QStringLiteral("s"), QStringLiteral("T")), QStringLiteral("\"s\".\"T\""));
    EXPECT_EQ(citarLiteral(QStringLiteral("a\\b")), QStringLiteral("E'a\\\\b'"));
}

TEST(Quoting, NumbersAreWrittenInTheirShortestForm) {
    // 0.1 is written as 0.1, not its full binary expansion; a string input keeps its digits; a
    // small value uses exponent form with two exponent digits.
    EXPECT_EQ(FormatearValorSQL(0.1, kTipoNumero), QStringLiteral("0.1"));
    EXPECT_EQ(FormatearValorSQL(QStringLiteral("2.675"), kTipoNumero), QStringLiteral("2.675"));
    EXPECT_EQ(FormatearValorSQL(1e-7, kTipoNumero), QStringLiteral("1e-07"));
    // The server compares the written text with 0.1 as float8 and answers t, so the short form
    // reads back as the same double.
    EXPECT_EQ(PgCluster::instance().scalar(QStringLiteral("SELECT ") + FormatearValorSQL(0.1, kTipoNumero) +
                                           QStringLiteral("::float8 = 0.1::float8")),
              QStringLiteral("t"));
}

// The server's Booleans as this driver hands them over, and the other spellings a driver may use; anything
// else is unknown, never taken for false or true.
TEST(ServerBoolean, ReadsEverySpellingAndNothingElse) {
    struct Caso {
        const char* texto;
        std::optional<bool> valor;
    };
    // Spellings are trimmed and read regardless of case (" TRUE ", "False"); the empty text, other
    // numbers and other words give nullopt.
    const Caso casos[] = {{"1", true},        {"t", true},         {" TRUE ", true},     {"on", true},
                          {"0", false},       {"f", false},        {"False", false},     {"off", false},
                          {"", std::nullopt}, {"2", std::nullopt}, {"-1", std::nullopt}, {"verdadero", std::nullopt}};
    for (const Caso& c : casos) {
        EXPECT_EQ(booleanoDelServidor(QString::fromUtf8(c.texto)), c.valor) << c.texto;
    }

    db::Connection conexion;
    conexion.setConnectionString(PgCluster::instance().connectionString());
    db::DbError e;
    ASSERT_TRUE(conexion.open(e)) << e.description.toStdString();
    auto rs = conexion.query(QStringLiteral("SELECT true AS si, false AS no"), e);
    ASSERT_TRUE(rs && !rs->eof()) << e.description.toStdString();
    // The server's true and false, read back as text, are spellings the function accepts.
    EXPECT_EQ(booleanoDelServidor(rs->text(QStringLiteral("si"))), true);
    EXPECT_EQ(booleanoDelServidor(rs->text(QStringLiteral("no"))), false);
}
