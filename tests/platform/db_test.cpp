/*
 * Tests of the database helpers. They cover hiding passwords in ODBC-style connection strings and
 * in echoed SQL or shell statements, and brace-quoting values. They also cover deciding from an
 * SQLSTATE whether the connection was lost, and filtering and walking an in-memory Recordset. Each
 * case is a literal input paired with its exact expected output or state.
 */
#include "platform/db.h"

#include <gtest/gtest.h>

using namespace v7::db;

TEST(ConnectionStrings, PasswordsAreRedactedAndBraced) {
    struct Case {
        const char* in;
        const char* out;
    };
    // In PWD={a}}b} a doubled brace is a literal '}', so the whole braced value is hidden and
    // DATABASE=v survives. Keys match in any case, and text before the connection string is kept.
    const Case cases[] = {
        {"DRIVER={X};UID=a;PWD={s3cr;et}", "DRIVER={X};UID=a;PWD=<redacted>"},
        {"UID=a;PWD={a}}b};DATABASE=v", "UID=a;PWD=<redacted>;DATABASE=v"},
        {"UID=a;PWD=bare;DATABASE=v", "UID=a;PWD=<redacted>;DATABASE=v"},
        {"uid=a;pwd=bare", "uid=a;pwd=<redacted>"},
        {"Ocurrió el error: 1 x\r\nDRIVER={X};PWD={p}", "Ocurrió el error: 1 x\r\nDRIVER={X};PWD=<redacted>"},
        {"no password here", "no password here"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redactPassword(QString::fromUtf8(c.in)).toStdString(), c.out) << c.in;
    }
    // braceValue wraps the value in braces and doubles each '}': "a}b;c" becomes "{a}}b;c}".
    EXPECT_EQ(braceValue(QStringLiteral("a}b;c")), QStringLiteral("{a}}b;c}"));
}

TEST(ErrorsClassified, LostConnectionStates) {
    // States of class 08 and 57P01 to 57P03 count as a lost connection; 57014, other classes and
    // an empty state do not.
    for (const char* s : {"08S01", "08001", "08003", "57P01", "57P02", "57P03"}) {
        EXPECT_TRUE((DbError{QString::fromLatin1(s), 0, {}}).isLostConnection()) << s;
    }
    for (const char* s : {"42P01", "23505", "57014", ""}) {
        EXPECT_FALSE((DbError{QString::fromLatin1(s), 0, {}}).isLostConnection()) << s;
    }
}

TEST(Recordsets, FilterAndNavigation) {
    // Rows hold optional texts, and std::nullopt stands for a NULL value.
    Recordset rs({{QStringLiteral("descripcion"), FieldType::Text}, {QStringLiteral("valor"), FieldType::Text}},
                 {{QStringLiteral("A"), QStringLiteral("1")},
                  {QStringLiteral("B"), std::nullopt},
                  {QStringLiteral("A"), QStringLiteral("3")}});
    EXPECT_EQ(rs.recordCount(), 3);
    // The field name matches regardless of case, and recordCount counts only the 2 rows whose
    // descripcion is "A".
    rs.setFilter(QStringLiteral("DESCRIPCION"), QStringLiteral("A"));
    EXPECT_EQ(rs.recordCount(), 2);
    EXPECT_EQ(rs.text(QStringLiteral("valor")), QStringLiteral("1"));
    rs.moveNext();
    EXPECT_EQ(rs.text(1), QStringLiteral("3"));
    rs.moveNext();
    EXPECT_TRUE(rs.eof());
    // Past the last row, value returns no value.
    EXPECT_FALSE(rs.value(0).has_value());
    rs.setFilter(QStringLiteral("missing"), QStringLiteral("A"));
    EXPECT_TRUE(rs.eof());
    // The following moveNext lands on the B row with a null valor, so clearing the filter leaves
    // the cursor on the first row.
    rs.clearFilter();
    EXPECT_EQ(rs.recordCount(), 3);
    rs.moveNext();
    EXPECT_TRUE(rs.isNull(QStringLiteral("valor")));
}

TEST(Statements, PasswordsInEchoedStatementsAreRedacted) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Quoted literals with doubled quotes, E'' strings and shell '\'' quoting are hidden whole.
    // PASSWORD NULL and the word inside another literal stay. A SCRAM verifier is hidden wherever
    // it stands.
    const Case cases[] = {
        {"CREATE ROLE \"a\" LOGIN PASSWORD 'x''y;z' IN ROLE v7_admin;",
         "CREATE ROLE \"a\" LOGIN PASSWORD '<redacted>' IN ROLE v7_admin;"},
        {"ALTER ROLE a WITH ENCRYPTED password E'a\\\\b'", "ALTER ROLE a WITH ENCRYPTED password '<redacted>'"},
        {"export PGPASSWORD='p'\\''q'\nexport PATH=x", "export PGPASSWORD=<redacted>\nexport PATH=x"},
        {"SELECT 'PASSWORDS are long'", "SELECT 'PASSWORDS are long'"},
        {"ALTER ROLE a PASSWORD NULL", "ALTER ROLE a PASSWORD NULL"},
        // A verifier wherever it stands: after PASSWORD, as an argument, in a line of text.
        {"ALTER ROLE a PASSWORD 'SCRAM-SHA-256$4096:c2Fs$YQ==:Yg=='", "ALTER ROLE a PASSWORD '<redacted>'"},
        {"SELECT f('a', 'SCRAM-SHA-256$4096:c2Fs$YQ+/==:Yg==', 'x')", "SELECT f('a', '<redacted>', 'x')"},
        {"clave SCRAM-SHA-256$1:a$b:c guardada", "clave <redacted> guardada"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redactStatement(QString::fromUtf8(c.in)).toStdString(), c.out) << c.in;
    }
}
