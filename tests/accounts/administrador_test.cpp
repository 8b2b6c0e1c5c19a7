// An Administrador stays below a superuser: after one superuser's login, both an Administrador made the new way
// and one made as older installations made them (CREATEROLE, table rights, no row security on the staff table)
// can no longer reach the server's own roles, programs or files, nor a superuser; the account functions refuse
// every target and group outside the three groups an Administrador manages, every unsafe or reserved name and
// every password that is not a verifier; a new login comes with its staff row and group in one call; and no
// typed password reaches the server's log.
#include "accounts/cuentas.h"
#include "console/monitoreo.h"
#include "core/cuentas_administrador.h"
#include "core/session.h"
#include "core/sqlutil.h"
#include "core/verificador_scram.h"
#include "platform/db.h"
#include "resources/recursos.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/v7_fixture.h"
#include "tests/support/ventanas.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

using namespace v7;
using namespace v7::test;

namespace {

class Administrador : public PruebaConServidor {
protected:
    // Runs sql as login; the server's error text, empty when it ran.
    static QString como(const Login& login, const QString& sql) {
        db::Connection c;
        c.setConnectionString(PgCluster::instance().connectionString(login.usuario, login.clave));
        db::DbError e;
        if (!c.open(e)) {
            return QStringLiteral("no connection: ") + e.description;
        }
        qint64 n = 0;
        return c.execute(sql, n, e) ? QString() : e.description;
    }
    static QString valorComo(const Login& login, const QString& sql) {
        db::Connection c;
        c.setConnectionString(PgCluster::instance().connectionString(login.usuario, login.clave));
        db::DbError e;
        if (!c.open(e)) {
            return QStringLiteral("no connection");
        }
        auto rs = c.query(sql, e);
        return rs && !rs->eof() ? rs->text(0) : QStringLiteral("error: ") + e.description;
    }
    // The login, its groups (sorted) and whether it may log in; empty when there is none.
    static QString rol(const QString& login) {
        return PgCluster::instance().scalar(
            QStringLiteral("SELECT rolcanlogin || ':' || coalesce((SELECT string_agg(g.rolname, ',' ORDER BY "
                           "g.rolname) FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid WHERE m.member = "
                           "r.oid), '') FROM pg_roles r WHERE rolname = %1")
                .arg(citarLiteral(login)));
    }
    static bool entra(const QString& login, const QString& clave) {
        db::Connection c;
        c.setConnectionString(PgCluster::instance().connectionString(login, clave));
        db::DbError e;
        return c.open(e);
    }
    // What the staff window's form holds for a new account.
    static DatosCuenta datos(const QString& login, int grupo, const QString& contrasena = QStringLiteral("nueva-1")) {
        DatosCuenta d;
        d.login = login;
        d.contrasena = contrasena;
        d.nombre = QStringLiteral("Nombre");
        d.grupo = grupo;
        d.modulos = ModulosAnalista{true, false, false, false, false, false};
        return d;
    }
    void sesionDe(const Login& login) {
        ASSERT_TRUE(m_server->iniciarSesion(login));
        sesion().TipoUsuario =
            login.usuario == kJefe.usuario ? QStringLiteral("superusuario") : QStringLiteral("administrador");
    }
};

const Login kViejo{QStringLiteral("viejo_adm"), QStringLiteral("viejo-clave")};

TEST_F(Administrador, AfterASuperusersLoginNoAdministradorReachesTheServerOrASuperuser) {
    auto& pg = PgCluster::instance();
    // As older installations left them: CREATEROLE, every right on the staff table and no row security.
    ASSERT_TRUE(pg.psql(QStringLiteral(
        "CREATE ROLE viejo_adm LOGIN CREATEROLE PASSWORD 'viejo-clave' IN ROLE v7_admin; "
        "INSERT INTO catalogos.analistas (usuario, nombre, clave) VALUES ('viejo_adm', 'Viejo', 'x'); "
        "GRANT ALL ON catalogos.analistas TO v7_admin; ALTER TABLE catalogos.analistas DISABLE ROW LEVEL SECURITY; "
        "CREATE ROLE sup_sin_atributo LOGIN PASSWORD 's' IN ROLE v7_super; GRANT v7_gestor_cuentas TO viejo_adm; "
        "CREATE ROLE otra_app LOGIN PASSWORD 'o';")));
    ASSERT_EQ(valorComo(kViejo, QStringLiteral("SELECT count(*) FROM catalogos.analistas WHERE usuario = 'jefe'")),
              QStringLiteral("1")); // the hole being closed

    ASSERT_TRUE(m_server->iniciarSesion(kJefe));
    const AjusteCuentas ajuste = AsegurarCuentasAdministradas();
    EXPECT_TRUE(ajuste.fallas.isEmpty()) << ajuste.fallas.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(ajuste.cambios.contains(QStringLiteral("viejo_adm: sin CREATEROLE")))
        << ajuste.cambios.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(ajuste.cambios.contains(QStringLiteral("viejo_adm: ya no es miembro de v7_gestor_cuentas")));
    EXPECT_EQ(pg.scalar(QStringLiteral("SELECT count(*) FROM pg_roles r WHERE (r.rolcreaterole OR r.rolsuper) AND "
                                       "pg_has_role(r.oid, 'v7_admin', 'MEMBER') AND NOT r.rolsuper")),
              QStringLiteral("0"));
    // A second login has nothing left to change.
    EXPECT_TRUE(AsegurarCuentasAdministradas().cambios.isEmpty());

    for (const Login& admin : {kAdmin, kViejo}) {
        SCOPED_TRACE(admin.usuario.toStdString());
        const QString yo = admin.usuario;
        for (const QString& sql :
             {QStringLiteral("GRANT pg_execute_server_program TO ") + yo,
              QStringLiteral("GRANT pg_read_server_files TO ") + yo,
              QStringLiteral("GRANT pg_write_server_files TO ") + yo,
              QStringLiteral("GRANT pg_read_all_settings TO ") + yo, QStringLiteral("GRANT v7_gestor_cuentas TO ") + yo,
              QStringLiteral("COPY (SELECT 1) TO PROGRAM 'true'"), QStringLiteral("ALTER ROLE ") + yo + " SUPERUSER",
              QStringLiteral("CREATE ROLE v7_intruso SUPERUSER"), QStringLiteral("SET ROLE v7_gestor_cuentas"),
              QStringLiteral("TRUNCATE catalogos.analistas")}) {
            EXPECT_FALSE(como(admin, sql).isEmpty()) << sql.toStdString();
        }
        EXPECT_EQ(valorComo(admin, QStringLiteral("SELECT count(*) FROM catalogos.analistas WHERE usuario = 'jefe'")),
                  QStringLiteral("0"));
        EXPECT_EQ(valorComo(admin, QStringLiteral("SELECT rolcreaterole::text FROM pg_roles WHERE rolname = "
                                                  "session_user")),
                  QStringLiteral("false"));
    }
    EXPECT_EQ(pg.scalar(QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname = 'v7_intruso'")),
              QStringLiteral("0"));

    // The functions refuse, in Spanish, what an Administrador may not do; nothing changes. Among the targets,
    // logins made after that login: one in a group of the three that is also a member of another role, one that
    // may create roles, and one that another role is a member of.
    ASSERT_TRUE(pg.psql(QStringLiteral(
        "CREATE ROLE otro_grupo; CREATE ROLE usr_otro_grupo LOGIN IN ROLE v7_usuario1, otro_grupo; "
        "CREATE ROLE usr_crea LOGIN CREATEROLE IN ROLE v7_usuario1; CREATE ROLE usr_con_miembros LOGIN IN ROLE "
        "v7_usuario1; GRANT usr_con_miembros TO otro_grupo;")));
    const QString estado = QStringLiteral(
        "SELECT string_agg(rolname || coalesce(rolpassword, '') || rolcanlogin || rolcreaterole, ',' ORDER BY "
        "rolname) FROM pg_authid WHERE rolname IN ('jefe', 'sup_sin_atributo', 'usr1', 'otra_app', 'usr_otro_grupo', "
        "'usr_crea', 'usr_con_miembros', 'nueva_x')");
    const QString antes = pg.scalar(estado);
    const QString v = citarLiteral(verificadorScramNuevo(QStringLiteral("nueva")));
    const QString ajena = QStringLiteral("no es una cuenta de los grupos");
    const struct {
        QString llamada;
        QString motivo;
    } rehusadas[] = {
        {QStringLiteral("v7_cuenta_clave('jefe', %1)").arg(v), QStringLiteral("es un Superusuario")},
        {QStringLiteral("v7_cuenta_clave('sup_sin_atributo', %1)").arg(v), QStringLiteral("es un Superusuario")},
        {QStringLiteral("v7_cuenta_eliminar('jefe')"), QStringLiteral("es un Superusuario")},
        {QStringLiteral("v7_cuenta_eliminar('sup_sin_atributo')"), QStringLiteral("es un Superusuario")},
        {QStringLiteral("v7_cuenta_renombrar('jefe', 'jefa')"), QStringLiteral("es un Superusuario")},
        {QStringLiteral("v7_cuenta_renombrar('sup_sin_atributo', 'otro')"), QStringLiteral("es un Superusuario")},
        {QStringLiteral("v7_cuenta_grupo('usr1', 'v7_super', 'v7_usuario1')"), QStringLiteral("no se puede asignar")},
        {QStringLiteral("v7_cuenta_grupo('usr1', 'pg_read_server_files', '')"), QStringLiteral("no se puede asignar")},
        {QStringLiteral("v7_cuenta_grupo('usr1', 'v7_admin', 'pg_monitor')"), QStringLiteral("no se puede asignar")},
        {QStringLiteral("v7_cuenta_clave('pg_monitor', %1)").arg(v), ajena},
        {QStringLiteral("v7_cuenta_clave('v7_gestor_cuentas', %1)").arg(v), ajena},
        {QStringLiteral("v7_cuenta_clave('otra_app', %1)").arg(v), ajena},
        {QStringLiteral("v7_cuenta_grupo('otra_app', 'v7_admin', '')"), ajena},
        {QStringLiteral("v7_cuenta_clave('usr_otro_grupo', %1)").arg(v), ajena},
        {QStringLiteral("v7_cuenta_eliminar('usr_otro_grupo')"), ajena},
        {QStringLiteral("v7_cuenta_clave('usr_crea', %1)").arg(v), ajena},
        {QStringLiteral("v7_cuenta_renombrar('usr_crea', 'usr_crea2')"), ajena},
        {QStringLiteral("v7_cuenta_eliminar('usr_con_miembros')"), ajena},
        {QStringLiteral("v7_cuenta_crear('ana lopez', %1, 'infinity', 'v7_usuario1')").arg(v),
         QStringLiteral("no es válido")},
        {QStringLiteral("v7_cuenta_crear('ana\"x', %1, 'infinity', 'v7_usuario1')").arg(v),
         QStringLiteral("no es válido")},
        {QStringLiteral("v7_cuenta_crear('o''brien', %1, 'infinity', 'v7_usuario1')").arg(v),
         QStringLiteral("no es válido")},
        {QStringLiteral("v7_cuenta_renombrar('usr1', 'usr 1')"), QStringLiteral("no es válido")},
        {QStringLiteral("v7_cuenta_crear('v7_carga_ana', %1, 'infinity', 'v7_usuario1')").arg(v),
         QStringLiteral("reservado")},
        {QStringLiteral("v7_cuenta_crear('nueva_x', %1, 'infinity', 'v7_super')").arg(v),
         QStringLiteral("no se puede asignar")},
        // A password in clear, or anything else that the server would hash as one.
        {QStringLiteral("v7_cuenta_clave('usr1', 'nueva')"), QStringLiteral("verificador SCRAM-SHA-256")},
        {QStringLiteral("v7_cuenta_clave('usr1', 'md5') "), QStringLiteral("verificador SCRAM-SHA-256")},
        {QStringLiteral("v7_cuenta_crear('nueva_x', 'SCRAM-SHA-256$4096:c2Fs$YQ==:YQ==', 'infinity', "
                        "'v7_usuario1')"),
         QStringLiteral("verificador SCRAM-SHA-256")},
        {QStringLiteral("v7_cuenta_clave('usr1', %1 || ' ')").arg(v), QStringLiteral("verificador SCRAM-SHA-256")},
    };
    for (const auto& r : rehusadas) {
        SCOPED_TRACE(r.llamada.toStdString());
        const QString error = como(kAdmin, QStringLiteral("SELECT config_veliro.") + r.llamada);
        EXPECT_TRUE(error.contains(r.motivo)) << error.toStdString();
        // The verifier the call carried is in none of the server's words.
        EXPECT_FALSE(error.contains(QStringLiteral("SCRAM-SHA-256$"))) << error.toStdString();
    }
    EXPECT_EQ(pg.scalar(estado), antes);
    // An operator may not call them at all.
    EXPECT_FALSE(como(kOperador, QStringLiteral("SELECT config_veliro.v7_cuenta_clave('usr1', %1)").arg(v)).isEmpty());
    // What they are for still works: a new account comes with its staff row, in its transaction.
    EXPECT_EQ(como(kAdmin, QStringLiteral("BEGIN; INSERT INTO catalogos.analistas (usuario, nombre, clave) VALUES "
                                          "('nueva_cuenta', 'N', 'x'); SELECT config_veliro.v7_cuenta_crear("
                                          "'nueva_cuenta', %1, 'infinity', 'v7_usuario2'); COMMIT; "
                                          "SELECT config_veliro.v7_cuenta_grupo('nueva_cuenta', 'v7_admin', "
                                          "'v7_usuario2'); SELECT config_veliro.v7_cuenta_clave('nueva_cuenta', %1);")
                               .arg(v)),
              QString());
    EXPECT_EQ(rol(QStringLiteral("nueva_cuenta")), QStringLiteral("true:v7_admin"));
    EXPECT_TRUE(entra(QStringLiteral("nueva_cuenta"), QStringLiteral("nueva")));
    EXPECT_EQ(como(kAdmin, QStringLiteral("SELECT config_veliro.v7_cuenta_eliminar('nueva_cuenta')")), QString());
    EXPECT_EQ(rol(QStringLiteral("nueva_cuenta")), QString());
    ASSERT_TRUE(pg.psql(QStringLiteral("DROP ROLE IF EXISTS usr_otro_grupo, usr_crea, usr_con_miembros, otro_grupo;")));
    ASSERT_TRUE(pg.psql(QStringLiteral("DROP ROLE IF EXISTS viejo_adm, sup_sin_atributo, nueva_cuenta, otra_app;")));
}

// One list of reserved login names: the staff window refuses exactly the names the functions refuse as reserved.
TEST_F(Administrador, ReservedNamesAreOneListForTheWindowAndTheFunctions) {
    auto& pg = PgCluster::instance();
    const struct {
        const char* login;
        bool reservado;
    } casos[] = {
        {"pg_monitor", true},
        {"PG_algo", true},
        {"v7_carga_ana", true},
        {"V7_Carga_1", true},
        {"v7_gestor", true},
        {"v7_gestorx", true},
        {"v7_gestor_cuentas", true},
        {"v7_super", true},
        {"V7_ADMIN", true},
        {"v7_usuario1", true},
        {"v7_usuario2", true},
        {"v7_usuario3", false},
        {"v7_adminx", false},
        {"v7_cargador", false},
        {"pgx", false},
        {"ana", false},
        {"v7_superior", false},
    };
    for (const auto& c : casos) {
        const QString login = QString::fromLatin1(c.login);
        SCOPED_TRACE(c.login);
        EXPECT_EQ(!motivoLoginRechazado(login).isEmpty(), c.reservado) << motivoLoginRechazado(login).toStdString();
        EXPECT_EQ(pg.scalar(QStringLiteral("SELECT config_veliro.v7_cuenta_reservado(%1)").arg(citarLiteral(login))),
                  QLatin1String(c.reservado ? "t" : "f"));
    }
    // Every entry of the list, as the window words it.
    EXPECT_EQ(motivoLoginRechazado(QStringLiteral("v7_gestorx")),
              QStringLiteral("El nombre de usuario no puede comenzar con \"v7_gestor\": ese prefijo está reservado "
                             "para las cuentas del sistema."));
    EXPECT_EQ(motivoLoginRechazado(QStringLiteral("V7_Admin")),
              QStringLiteral("El nombre de usuario \"V7_Admin\" está reservado para el sistema; escoja otro."));
    int entradas = 0;
    for (const QString& linea : recurso(QStringLiteral("nombres_reservados.txt")).split(QLatin1Char('\n'))) {
        const QString nombre = linea.trimmed();
        if (nombre.isEmpty() || nombre.startsWith(QLatin1Char('#'))) {
            continue;
        }
        ++entradas;
        const QString ejemplo = QString(nombre).replace(QLatin1Char('*'), QStringLiteral("x"));
        EXPECT_FALSE(nombreReservado(ejemplo).isEmpty()) << ejemplo.toStdString();
        EXPECT_EQ(pg.scalar(QStringLiteral("SELECT config_veliro.v7_cuenta_reservado(%1)").arg(citarLiteral(ejemplo))),
                  QStringLiteral("t"))
            << ejemplo.toStdString();
    }
    EXPECT_GE(entradas, 7);
}

// A new login is made in one call with its group, and only for a staff row already written in the same
// transaction: called alone, as psql could call it, the function makes nothing. What an older version of the
// functions left (a login marked and never grouped, the old function itself) goes at a superuser's login.
TEST_F(Administrador, ANewLoginComesWithItsRowAndGroupAndWhatOlderFunctionsLeftGoes) {
    auto& pg = PgCluster::instance();
    ASSERT_TRUE(pg.psql(
        QStringLiteral("CREATE FUNCTION config_veliro.v7_cuenta_crear(p_login text, p_clave text, p_vigencia text) "
                       "RETURNS void LANGUAGE sql AS 'SELECT NULL'; GRANT EXECUTE ON FUNCTION "
                       "config_veliro.v7_cuenta_crear(text, text, text) TO v7_admin; "
                       "CREATE ROLE suelta LOGIN PASSWORD 's'; CREATE ROLE suelta_duena LOGIN PASSWORD 's'; "
                       "COMMENT ON ROLE suelta IS %1; COMMENT ON ROLE suelta_duena IS %1; "
                       "CREATE TABLE public.de_suelta (a int); ALTER TABLE public.de_suelta OWNER TO suelta_duena; "
                       "CREATE ROLE sin_marca LOGIN PASSWORD 's';")
            .arg(citarLiteral(kMarcaCuentaSinGrupo))));
    sesionDe(kJefe);
    const AjusteCuentas ajuste = AsegurarCuentasAdministradas();
    EXPECT_TRUE(ajuste.cambios.contains(
        QStringLiteral("suelta: cuenta sin grupo que dejaron las funciones de cuentas, eliminada")))
        << ajuste.cambios.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(ajuste.cambios.contains(
        QStringLiteral("suelta_duena: cuenta sin grupo que dejaron las funciones de cuentas, ya no puede iniciar "
                       "sesión")));
    ASSERT_EQ(ajuste.fallas.size(), 1) << ajuste.fallas.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(ajuste.fallas.first().startsWith(QStringLiteral("No se logró eliminar la cuenta suelta_duena")));
    EXPECT_EQ(rol(QStringLiteral("suelta")), QString());
    EXPECT_EQ(rol(QStringLiteral("suelta_duena")), QStringLiteral("false:"));
    EXPECT_EQ(rol(QStringLiteral("sin_marca")), QStringLiteral("true:")); // another program's: left alone
    QFile log(rutaLogCuentas());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("cambiado: suelta: cuenta sin grupo"));
    EXPECT_EQ(pg.scalar(QStringLiteral("SELECT to_regprocedure('config_veliro.v7_cuenta_crear(text,text,text)') IS "
                                       "NULL")),
              QStringLiteral("t"));

    const QString v = citarLiteral(verificadorScramNuevo(QStringLiteral("clave-sola")));
    const QString crear =
        QStringLiteral("SELECT config_veliro.v7_cuenta_crear('sola', %1, 'infinity', 'v7_usuario1')").arg(v);
    EXPECT_TRUE(como(kAdmin, crear).contains(QStringLiteral("no tiene su registro en la tabla de analistas")));
    EXPECT_EQ(rol(QStringLiteral("sola")), QString());
    EXPECT_EQ(como(kAdmin, QStringLiteral("BEGIN; INSERT INTO catalogos.analistas (usuario, nombre, clave) VALUES "
                                          "('sola', 'Sola', 'x'); ") +
                               crear + QStringLiteral("; COMMIT;")),
              QString());
    EXPECT_EQ(rol(QStringLiteral("sola")), QStringLiteral("true:v7_usuario1"));
    EXPECT_TRUE(entra(QStringLiteral("sola"), QStringLiteral("clave-sola")));
    EXPECT_EQ(como(kAdmin, QStringLiteral("BEGIN; SELECT config_veliro.v7_cuenta_eliminar('sola'); DELETE FROM "
                                          "catalogos.analistas WHERE usuario = 'sola'; COMMIT;")),
              QString());
    EXPECT_EQ(rol(QStringLiteral("sola")), QString());
    ASSERT_TRUE(pg.psql(QStringLiteral("DROP TABLE public.de_suelta; DROP ROLE suelta_duena, sin_marca;")));
}

// The other logins a superuser's login names (and leaves as they are): those that are not superusers and hold
// CREATEROLE or a role of the server, directly or through another role; each once.
TEST_F(Administrador, OtherProgramsLoginsThatCouldClimbAreNamedOnce) {
    auto& pg = PgCluster::instance();
    ASSERT_TRUE(pg.psql(QStringLiteral(
        "CREATE ROLE ajena_crea LOGIN CREATEROLE; CREATE ROLE ajena_monitor LOGIN IN ROLE pg_monitor; "
        "CREATE ROLE grupo_lector IN ROLE pg_read_all_data; CREATE ROLE ajena_indirecta LOGIN IN ROLE grupo_lector; "
        "CREATE ROLE grupo_crea CREATEROLE; CREATE ROLE ajena_super LOGIN SUPERUSER; CREATE ROLE ajena_nada LOGIN;")));
    sesionDe(kJefe);
    const QStringList ajenas = AsegurarCuentasAdministradas(true).ajenas;
    const struct {
        const char* login;
        const char* tiene; // what its line names; nullptr: not named
    } casos[] = {
        {"ajena_crea", "CREATEROLE"},
        {"ajena_monitor", "pg_monitor"},
        {"ajena_indirecta", "pg_read_all_data"},
        {"grupo_crea", nullptr},
        {"grupo_lector", nullptr},
        {"ajena_super", nullptr},
        {"ajena_nada", nullptr},
        {"jefe", nullptr},
        {"adm", nullptr},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.login);
        const QStringList linea =
            ajenas.filter(QRegularExpression(QStringLiteral("^") + QLatin1String(c.login) + QStringLiteral(": ")));
        if (c.tiene == nullptr) {
            EXPECT_TRUE(linea.isEmpty()) << linea.join(QLatin1Char('|')).toStdString();
        } else {
            ASSERT_EQ(linea.size(), 1) << ajenas.join(QLatin1Char('|')).toStdString();
            EXPECT_TRUE(linea.first().contains(QLatin1String(c.tiene))) << linea.first().toStdString();
        }
    }
    EXPECT_EQ(rol(QStringLiteral("ajena_crea")), QStringLiteral("true:")); // left as it was
    EXPECT_EQ(ajenas.size(), 3);
    EXPECT_TRUE(AsegurarCuentasAdministradas(true).ajenas.isEmpty());
    ASSERT_TRUE(
        pg.psql(QStringLiteral("DROP ROLE ajena_crea, ajena_monitor, ajena_indirecta, grupo_lector, grupo_crea, "
                               "ajena_super, ajena_nada;")));
}

// Where PUBLIC may not connect, the accounts an Administrador or a superuser makes are given CONNECT by the
// functions' owner: they log in, and an Administrador deletes them, and the demo's accounts too. Where that
// owner may not give it, the account is refused before anything is made.
TEST_F(Administrador, WherePublicMayNotConnectTheAccountsLogInAndAnAdministradorDeletesThem) {
    auto& pg = PgCluster::instance();
    QFile demo(QStringLiteral(V7_SOURCE_DIR "/schema/veliro7_demo.sql"));
    QFile accesos(QStringLiteral(V7_SOURCE_DIR "/schema/veliro7_demo_accesos.sql"));
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly) && accesos.open(QIODevice::ReadOnly));
    ASSERT_TRUE(pg.psql(QString::fromUtf8(demo.readAll() + accesos.readAll()) +
                        QStringLiteral("REVOKE CONNECT ON DATABASE veliro7 FROM PUBLIC; GRANT CONNECT ON DATABASE "
                                       "veliro7 TO adm;")));
    sesionDe(kAdmin);
    ResultadoCuenta r = CrearCuenta(datos(QStringLiteral("hecha_adm"), 3), QStringLiteral("Usuario-Nivel1"));
    ASSERT_TRUE(r.ok()) << r.mensaje.toStdString();
    EXPECT_TRUE(entra(QStringLiteral("hecha_adm"), QStringLiteral("nueva-1")));
    sesionDe(kJefe);
    r = CrearCuenta(datos(QStringLiteral("hecha_jefe"), 4), QStringLiteral("Usuario-Nivel2"));
    ASSERT_TRUE(r.ok()) << r.mensaje.toStdString();
    EXPECT_TRUE(entra(QStringLiteral("hecha_jefe"), QStringLiteral("nueva-1")));
    EXPECT_TRUE(entra(QStringLiteral("circulacion"), QStringLiteral("Demo-Circula7")));

    sesionDe(kAdmin);
    for (const char* login : {"hecha_adm", "hecha_jefe", "circulacion"}) {
        SCOPED_TRACE(login);
        r = EliminarCuenta(QString::fromLatin1(login), kAdmin.usuario);
        EXPECT_TRUE(r.ok()) << r.mensaje.toStdString();
        EXPECT_EQ(rol(QString::fromLatin1(login)), QString());
    }

    ASSERT_TRUE(pg.psql(QStringLiteral("REVOKE GRANT OPTION FOR CONNECT ON DATABASE veliro7 FROM v7_gestor_cuentas "
                                       "CASCADE;")));
    const QString filas = QStringLiteral("SELECT count(*) FROM catalogos.analistas");
    const QString antes = pg.scalar(filas);
    r = CrearCuenta(datos(QStringLiteral("sin_acceso"), 3), QStringLiteral("Usuario-Nivel1"));
    EXPECT_EQ(r.paso, PasoCuenta::NoSeCreo);
    EXPECT_TRUE(r.mensaje.contains(QStringLiteral("no admite a todos los usuarios"))) << r.mensaje.toStdString();
    EXPECT_EQ(rol(QStringLiteral("sin_acceso")), QString());
    EXPECT_EQ(pg.scalar(filas), antes);
    ASSERT_TRUE(pg.psql(QStringLiteral("DROP OWNED BY direccion, coordinacion, consulta; DROP ROLE direccion, "
                                       "coordinacion, consulta;")));
}

// A failed creation, a refused password change and a failed statement of a superuser's session: the password
// typed is in none of the server's log files, nor its verifier, and the log tab shows neither.
TEST_F(Administrador, NoTypedPasswordReachesTheServersLogNorTheLogTab) {
    auto& pg = PgCluster::instance();
    const QString clave = QStringLiteral("Tecleada-7q%Zx");
    // A role the look-up of logins does not see: its creation fails on the server. The log from here on is
    // what counts (the other tests write verifiers of their own into their statements).
    ASSERT_TRUE(pg.psql(QStringLiteral("CREATE ROLE ocupado NOLOGIN; DO $$BEGIN RAISE LOG 'desde-aqui-v7'; END$$;")));
    sesionDe(kAdmin);
    EXPECT_EQ(CrearCuenta(datos(QStringLiteral("ocupado"), 3, clave), QString()).paso, PasoCuenta::NoSeCreo);
    const ResultadoCuenta rehusada =
        ModificarCuenta(datos(kJefe.usuario, 2, clave), CuentaAnterior{kJefe.usuario, QStringLiteral("1"), 2, true});
    EXPECT_EQ(rehusada.paso, PasoCuenta::ContrasenaFallo) << rehusada.mensaje.toStdString();
    sesionDe(kJefe);
    EXPECT_EQ(CrearCuenta(datos(QStringLiteral("ocupado"), 3, clave), QString()).paso, PasoCuenta::NoSeCreo);

    // The server wrote the three failures; none of its files holds the password or a verifier.
    auto bitacoras = [&pg] {
        QByteArray todo;
        const QDir carpeta(pg.dataFolder() + QStringLiteral("/pg_log"));
        for (const QString& nombre : carpeta.entryList(QDir::Files)) {
            QFile f(carpeta.filePath(nombre));
            if (f.open(QIODevice::ReadOnly)) {
                todo += f.readAll();
            }
        }
        const qsizetype desde = todo.lastIndexOf("desde-aqui-v7");
        return desde < 0 ? QByteArray() : todo.mid(desde);
    };
    ASSERT_TRUE(esperarHasta([&] {
        const QByteArray t = bitacoras();
        return t.count("role \"ocupado\" already exists") >= 2 && t.contains("es un Superusuario");
    })) << bitacoras().right(3000).toStdString();
    const QByteArray todo = bitacoras();
    EXPECT_FALSE(todo.contains(clave.toUtf8()));
    EXPECT_FALSE(todo.contains("SCRAM-SHA-256$"));

    const Bitacora b = bitacoraDelDia(QDate::currentDate());
    ASSERT_EQ(b.estado, Bitacora::Estado::Leida) << b.motivo.toStdString();
    int fallas = 0;
    int desde = 0;
    for (int i = 0; i < b.lineas(); ++i) {
        desde = b.linea(i).contains(QStringLiteral("desde-aqui-v7")) ? i : desde;
    }
    ASSERT_GT(desde, 0);
    for (int i = desde; i < b.lineas(); ++i) {
        EXPECT_FALSE(b.linea(i).contains(clave));
        EXPECT_FALSE(b.linea(i).contains(QStringLiteral("SCRAM-SHA-256$")));
        fallas += b.linea(i).contains(QStringLiteral("already exists")) ? 1 : 0;
    }
    EXPECT_GE(fallas, 2);
    ASSERT_TRUE(pg.psql(QStringLiteral("DROP ROLE ocupado;")));
}

// The staff window's routines in an Administrador's session take the account functions' way: what it may not
// do ends in the window's own message, the functions' Spanish reason after it, and nothing changes.
TEST_F(Administrador, TheWindowsRoutinesShowTheFunctionsRefusals) {
    auto& pg = PgCluster::instance();
    // The rename's look-up of assigned items reads the analysis schema, as the staff window's set-up lets it.
    ASSERT_TRUE(pg.psql(QStringLiteral("CREATE ROLE sup_sin_atributo LOGIN PASSWORD 's' IN ROLE v7_super; GRANT USAGE "
                                       "ON SCHEMA analisis TO v7_admin; GRANT SELECT ON ALL TABLES IN SCHEMA analisis "
                                       "TO v7_admin;")));
    ASSERT_TRUE(m_server->iniciarSesion(kJefe));
    const AjusteCuentas ajuste = AsegurarCuentasAdministradas();
    ASSERT_TRUE(ajuste.fallas.isEmpty()) << ajuste.fallas.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(m_server->iniciarSesion(kAdmin));

    auto cambio = [&](const QString& antes, int grupoAntes, const QString& despues, int grupo) {
        return ModificarCuenta(datos(despues, grupo), CuentaAnterior{antes, QStringLiteral("1"), grupoAntes, true});
    };
    const QString ajenoSuper = QStringLiteral("es un Superusuario: solo una sesión de superusuario puede modificarlo");
    const QString grupoAjeno = QStringLiteral("no se puede asignar desde una sesión de Administrador");
    const QString noValido = QStringLiteral("no es válido");
    const struct {
        const char* caso;
        std::function<ResultadoCuenta()> accion;
        PasoCuenta paso;
        QString inicio; // the window's message
        QString motivo; // the functions' reason after it
    } casos[] = {
        {"a superuser's password", [&] { return cambio(QStringLiteral("jefe"), 2, QStringLiteral("jefe"), 2); },
         PasoCuenta::ContrasenaFallo, QStringLiteral("No se logró cambiar la contraseña."), ajenoSuper},
        {"a v7_super member's password",
         [&] { return cambio(QStringLiteral("sup_sin_atributo"), 2, QStringLiteral("sup_sin_atributo"), 2); },
         PasoCuenta::ContrasenaFallo, QStringLiteral("No se logró cambiar la contraseña."), ajenoSuper},
        {"a superuser renamed", [&] { return cambio(QStringLiteral("jefe"), 2, QStringLiteral("jefa"), 2); },
         PasoCuenta::RenombreFallo, QStringLiteral("No se logró cambiar el nombre de usuario."), ajenoSuper},
        {"a v7_super member renamed",
         [&] { return cambio(QStringLiteral("sup_sin_atributo"), 2, QStringLiteral("otro"), 2); },
         PasoCuenta::RenombreFallo, QStringLiteral("No se logró cambiar el nombre de usuario."), ajenoSuper},
        {"a superuser dropped", [] { return EliminarCuenta(QStringLiteral("jefe"), kAdmin.usuario); },
         PasoCuenta::RolFallo, QStringLiteral("No se logró eliminar el usuario de la tabla del sistema"), ajenoSuper},
        {"a v7_super member dropped", [] { return EliminarCuenta(QStringLiteral("sup_sin_atributo"), kAdmin.usuario); },
         PasoCuenta::RolFallo, QStringLiteral("No se logró eliminar el usuario de la tabla del sistema"), ajenoSuper},
        {"v7_super granted", [&] { return cambio(kOperador.usuario, 3, kOperador.usuario, 1); }, PasoCuenta::GrupoFallo,
         QStringLiteral("No se logró cambiar el grupo."), grupoAjeno},
        {"a role outside the groups granted", [&] { return cambio(kOperador.usuario, 3, kOperador.usuario, 7); },
         PasoCuenta::GrupoFallo, QStringLiteral("No se logró cambiar el grupo."), grupoAjeno},
        {"a login with a space", [&] { return CrearCuenta(datos(QStringLiteral("ana lopez"), 3), QString()); },
         PasoCuenta::NoSeCreo, QStringLiteral("No se creo el usuario"), noValido},
        {"a login with quotes", [&] { return CrearCuenta(datos(QStringLiteral("ana\"x'y"), 3), QString()); },
         PasoCuenta::NoSeCreo, QStringLiteral("No se creo el usuario"), noValido},
        {"a rename to a login with a space", [&] { return cambio(kOperador.usuario, 3, QStringLiteral("usr 1"), 3); },
         PasoCuenta::RenombreFallo, QStringLiteral("No se logró cambiar el nombre de usuario."), noValido},
    };
    const QString estado = QStringLiteral(
        "SELECT string_agg(rolname || ':' || rolsuper || ':' || coalesce(rolpassword, '') || ':' || coalesce((SELECT "
        "string_agg(g.rolname, ',' ORDER BY g.rolname) FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid "
        "WHERE m.member = a.oid), ''), ',' ORDER BY rolname) FROM pg_authid a WHERE rolname NOT LIKE 'pg\\_%'");
    const QString antes = pg.scalar(estado);
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        const ResultadoCuenta r = c.accion();
        EXPECT_EQ(r.paso, c.paso) << r.mensaje.toStdString();
        EXPECT_TRUE(r.mensaje.startsWith(c.inicio)) << r.mensaje.toStdString();
        EXPECT_TRUE(r.mensaje.contains(c.motivo)) << r.mensaje.toStdString();
    }
    EXPECT_EQ(pg.scalar(estado), antes);
    ASSERT_TRUE(pg.psql(QStringLiteral("DROP ROLE sup_sin_atributo;")));
}

} // namespace
