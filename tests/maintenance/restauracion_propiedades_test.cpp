// Restore tests: the database's own properties (its grants, comment, settings and the roles' settings in it)
// come back from the archive, onto this server and onto a fresh one.
#include "tests/maintenance/restauracion_comun.h"

using namespace v7;
using namespace v7::test;

namespace {

// pg_restore's --create print of a dump's database entries, as pg_restore 15 writes it.
const QByteArray kImpresion = "--\n-- PostgreSQL database dump\n--\n\n"
                              "\\restrict abc123\n\n"
                              "SET client_encoding = 'UTF8';\n"
                              "SET standard_conforming_strings = on;\n"
                              "SELECT pg_catalog.set_config('search_path', '', false);\n\n"
                              "CREATE DATABASE veliro7 WITH TEMPLATE = template0 ENCODING = 'UTF8' LOCALE = 'C';\n\n"
                              "ALTER DATABASE veliro7 OWNER TO postgres;\n\n"
                              "\\unrestrict abc123\n"
                              "\\connect veliro7\n"
                              "\\restrict abc123\n\n"
                              "COMMENT ON DATABASE veliro7 IS 'Biblioteca ''central''; DROP ROLE jefe; --\n"
                              "\\connect otra';\n\n"
                              "ALTER DATABASE veliro7 SET work_mem TO '8MB';\n"
                              "ALTER DATABASE veliro7 SET search_path TO '$user', 'public';\n"
                              "ALTER DATABASE veliro7 SET \"TimeZone\" TO 'Europe/Madrid';\n"
                              "ALTER DATABASE veliro7 SET \"v7.restauracion_pendiente\" TO 'vieja';\n"
                              "ALTER DATABASE veliro7 SET \"v7.nota\" TO 'a'';b';\n"
                              "ALTER ROLE \"Ana Admin\" IN DATABASE veliro7 SET statement_timeout TO '5min';\n"
                              "ALTER DATABASE otra SET work_mem TO '1MB';\n"
                              "ALTER DATABASE veliro7 SET work_mem TO now();\n"
                              "\\unrestrict abc123\n"
                              "\\connect veliro7\n"
                              "\\restrict abc123\n\n"
                              "REVOKE CONNECT,TEMPORARY ON DATABASE veliro7 FROM PUBLIC;\n"
                              "GRANT TEMPORARY ON DATABASE veliro7 TO PUBLIC;\n"
                              "SET SESSION AUTHORIZATION jefe;\n"
                              "GRANT CONNECT ON DATABASE veliro7 TO \"O'Brien\",nivel1 WITH GRANT OPTION;\n"
                              "RESET SESSION AUTHORIZATION;\n"
                              "GRANT ALL ON DATABASE veliro7 TO GROUP v7_admin;\n\n"
                              "\\unrestrict abc123\n";

// The print is read statement by statement: each property made again for veliro7 from its values (the
// comment's text, quotes, semicolon and a line that looks like psql's stays a value), the zone and the
// restore's mark left to this server, a statement for another database or of another shape named; a print
// without its database records no properties; a \connect inside a statement is not read at all.
TEST(RestauracionLectores, DatabasePropertiesAreReadStatementByStatement) {
    const PropiedadesBase p = leerPropiedadesBase(kImpresion);
    EXPECT_TRUE(p.error.isEmpty()) << p.error.toStdString();
    EXPECT_TRUE(p.registradas);
    EXPECT_EQ(p.base, QStringLiteral("veliro7"));
    EXPECT_EQ(p.sentencias,
              (QStringList{QStringLiteral("COMMENT ON DATABASE veliro7 IS E'Biblioteca ''central''; DROP ROLE jefe; "
                                          "--\n\\\\connect otra'"),
                           QStringLiteral("ALTER DATABASE veliro7 SET \"work_mem\" TO '8MB'"),
                           QStringLiteral("ALTER DATABASE veliro7 SET \"search_path\" TO '$user', 'public'"),
                           QStringLiteral("ALTER DATABASE veliro7 SET \"v7.nota\" TO 'a'';b'"),
                           QStringLiteral("ALTER ROLE \"Ana Admin\" IN DATABASE veliro7 SET \"statement_timeout\" TO "
                                          "'5min'"),
                           QStringLiteral("REVOKE CONNECT, TEMPORARY ON DATABASE veliro7 FROM PUBLIC"),
                           QStringLiteral("GRANT TEMPORARY ON DATABASE veliro7 TO PUBLIC"),
                           QStringLiteral("GRANT CONNECT ON DATABASE veliro7 TO \"O'Brien\", \"nivel1\" WITH GRANT "
                                          "OPTION"),
                           QStringLiteral("GRANT ALL ON DATABASE veliro7 TO \"v7_admin\"")}));
    EXPECT_EQ(p.noTomadas,
              (QStringList{QStringLiteral("ALTER DATABASE otra SET work_mem TO '1MB' (no es de la base de datos del "
                                          "respaldo)"),
                           QStringLiteral("ALTER DATABASE veliro7 SET work_mem TO now() (no tiene la forma que le da "
                                          "pg_dump)")}));

    const PropiedadesBase sinBase = leerPropiedadesBase("SET client_encoding = 'UTF8';\n");
    EXPECT_FALSE(sinBase.registradas);
    EXPECT_TRUE(sinBase.sentencias.isEmpty());

    const PropiedadesBase partida =
        leerPropiedadesBase("CREATE DATABASE veliro7;\nCOMMENT ON DATABASE veliro7 IS\n\\connect otra\n'x';\n");
    EXPECT_FALSE(partida.error.isEmpty());
    EXPECT_TRUE(partida.sentencias.isEmpty());
}

// What a database's four properties read as on a server.
QString propiedades(const std::function<QString(const QString&)>& escalar) {
    return escalar(QStringLiteral(
        "SELECT coalesce(shobj_description(d.oid, 'pg_database'), '-') || ' | ' || "
        "(SELECT coalesce(string_agg(c, ',' ORDER BY c), '-') FROM pg_db_role_setting s, unnest(s.setconfig) c "
        "WHERE s.setdatabase = d.oid AND s.setrole = 0 AND c NOT ILIKE 'timezone=%') || ' | ' || "
        "(SELECT coalesce(string_agg(r.rolname || ':' || c, ',' ORDER BY r.rolname, c), '-') FROM pg_db_role_setting "
        "s JOIN pg_roles r ON r.oid = s.setrole, unnest(s.setconfig) c WHERE s.setdatabase = d.oid) || ' | ' || "
        "(SELECT string_agg(CASE WHEN a.grantee = 0 THEN 'PUBLIC' ELSE pg_get_userbyid(a.grantee) END || ':' || "
        "a.privilege_type, ',' ORDER BY 1) FROM aclexplode(coalesce(d.datacl, acldefault('d', d.datdba))) a WHERE "
        "a.grantee <> d.datdba) FROM pg_database d WHERE d.datname = 'veliro7'"));
}

// CONNECT given per login (not to PUBLIC), a comment, a database setting and a role's setting in the database:
// a restore onto this server, where all four changed since the backup, and one onto a fresh server give them
// back, and every staff login logs in with its password. Onto the fresh server the role's setting of another
// application's login, which the archive's roles do not make there, is named with the server's reason.
TEST_F(Restauracion, DatabasePropertiesComeBackOntoThisServerAndAFreshOne) {
    auto& c = PgCluster::instance();
    QString conexiones;
    for (const Staff& s : kStaff) {
        conexiones += QStringLiteral("GRANT CONNECT ON DATABASE veliro7 TO %1;").arg(ident(s.usuario));
    }
    ASSERT_TRUE(c.psql(QStringLiteral("REVOKE CONNECT ON DATABASE veliro7 FROM PUBLIC;") + conexiones +
                       QStringLiteral("COMMENT ON DATABASE veliro7 IS 'Biblioteca ''central''; DROP ROLE jefe; --';"
                                      "ALTER DATABASE veliro7 SET work_mem = '8MB';"
                                      "ALTER ROLE \"Ana Admin\" IN DATABASE veliro7 SET statement_timeout = '5min';"
                                      "ALTER ROLE otra_app IN DATABASE veliro7 SET work_mem = '1MB';")));
    auto escalar = [&](const QString& sql) { return c.scalar(sql); };
    const QString antes = propiedades(escalar);
    ASSERT_TRUE(antes.startsWith(QStringLiteral("Biblioteca 'central'; DROP ROLE jefe; -- | work_mem=8MB | ")))
        << antes.toStdString();
    ASSERT_FALSE(antes.contains(QStringLiteral("PUBLIC:CONNECT"))) << antes.toStdString();
    const QString archivo = respaldar(QStringLiteral("propiedades.zip"));

    ASSERT_TRUE(c.psql(QStringLiteral("GRANT CONNECT ON DATABASE veliro7 TO otro_grupo;"
                                      "COMMENT ON DATABASE veliro7 IS 'otra';"
                                      "ALTER DATABASE veliro7 SET work_mem = '64MB';"
                                      "ALTER DATABASE veliro7 SET lock_timeout = '1s';"
                                      "ALTER ROLE \"Ana Admin\" IN DATABASE veliro7 RESET ALL;"
                                      "ALTER ROLE nivel1 IN DATABASE veliro7 SET work_mem = '2MB';")));
    {
        SCOPED_TRACE("onto this server");
        const ResultadoRestauracion r = restaurar(archivo);
        ASSERT_TRUE(r.ok) << r.mensaje.texto.toStdString() << m_avisos.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(r.mensaje.texto, restauradaConJefa2());
        EXPECT_EQ(propiedades(escalar), antes);
        for (const Staff& s : kStaff) {
            EXPECT_TRUE(puedeEntrar(s.usuario, s.clave)) << s.usuario.toStdString();
        }
        EXPECT_FALSE(puedeEntrar(QStringLiteral("otra_app"), QStringLiteral("otra")));
    }

    SCOPED_TRACE("onto a fresh server");
    ClusterNuevo nuevo(c.binFolder());
    ASSERT_TRUE(nuevo.ok());
    ASSERT_TRUE(sesionEn(nuevo));
    const ResultadoRestauracion r = restaurar(archivo);
    ASSERT_TRUE(r.ok) << r.mensaje.texto.toStdString() << m_avisos.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(r.mensaje.texto.contains(
        QStringLiteral("No se aplicaron estas propiedades de la base de datos del respaldo; las demás se aplicaron:"
                       "\r\n   - ALTER ROLE \"otra_app\" IN DATABASE veliro7 SET \"work_mem\" TO '1MB': ")))
        << r.mensaje.texto.toStdString();
    EXPECT_TRUE(r.mensaje.texto.contains(QStringLiteral("otra_app"))) << r.mensaje.texto.toStdString();
    auto escalarNuevo = [&](const QString& sql) {
        QString salida;
        EXPECT_TRUE(nuevo.psql(sql + QLatin1Char(';'), &salida));
        return salida.trimmed();
    };
    QString esperado = antes;
    esperado.remove(QStringLiteral(",otra_app:work_mem=1MB"));
    EXPECT_EQ(propiedades(escalarNuevo), esperado);
    for (const Staff& s : kStaff) {
        db::Connection staff;
        staff.setConnectionString(nuevo.connectionString(s.usuario, s.clave));
        db::DbError e;
        EXPECT_TRUE(staff.open(e)) << s.usuario.toStdString() << ": " << e.description.toStdString();
        staff.close();
    }
    conexionPrincipal().close();
    ASSERT_TRUE(m_server->iniciarSesion());
}

} // namespace
