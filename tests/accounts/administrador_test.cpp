// An Administrador stays below a superuser: after one superuser's login, both an Administrador made the new way
// and one made as older installations made them (CREATEROLE, table rights, no row security on the staff table)
// can no longer reach the server's own roles, programs or files, nor a superuser; the account functions refuse
// every target and group outside the three groups an Administrador manages, and every unsafe name.
#include "accounts/cuentas.h"
#include "core/cuentas_administrador.h"
#include "core/session.h"
#include "platform/db.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/v7_fixture.h"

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

    // The functions refuse, in Spanish, what an Administrador may not do; nothing changes.
    const QString antes = pg.scalar(QStringLiteral(
        "SELECT string_agg(rolname || rolpassword, ',' ORDER BY rolname) FROM pg_authid WHERE rolname IN ('jefe', "
        "'sup_sin_atributo', 'usr1', 'otra_app')"));
    const struct {
        const char* llamada;
        const char* motivo;
    } rehusadas[] = {
        {"v7_cuenta_clave('jefe', 'nueva')", "es un Superusuario"},
        {"v7_cuenta_clave('sup_sin_atributo', 'nueva')", "es un Superusuario"},
        {"v7_cuenta_eliminar('jefe')", "es un Superusuario"},
        {"v7_cuenta_eliminar('sup_sin_atributo')", "es un Superusuario"},
        {"v7_cuenta_renombrar('jefe', 'jefa')", "es un Superusuario"},
        {"v7_cuenta_renombrar('sup_sin_atributo', 'otro')", "es un Superusuario"},
        {"v7_cuenta_grupo('usr1', 'v7_super', 'v7_usuario1')", "no se puede asignar"},
        {"v7_cuenta_grupo('usr1', 'pg_read_server_files', '')", "no se puede asignar"},
        {"v7_cuenta_grupo('usr1', 'v7_admin', 'pg_monitor')", "no se puede asignar"},
        {"v7_cuenta_clave('pg_monitor', 'nueva')", "no es una cuenta de los grupos"},
        {"v7_cuenta_clave('v7_gestor_cuentas', 'nueva')", "no es una cuenta de los grupos"},
        {"v7_cuenta_clave('otra_app', 'nueva')", "no es una cuenta de los grupos"},
        {"v7_cuenta_grupo('otra_app', 'v7_admin', '')", "no es una cuenta de los grupos"},
        {"v7_cuenta_crear('ana lopez', 'c', 'infinity')", "no es válido"},
        {"v7_cuenta_crear('ana\"x', 'c', 'infinity')", "no es válido"},
        {"v7_cuenta_crear('o''brien', 'c', 'infinity')", "no es válido"},
        {"v7_cuenta_renombrar('usr1', 'usr 1')", "no es válido"},
        {"v7_cuenta_crear('v7_carga_ana', 'c', 'infinity')", "reservado"},
    };
    for (const auto& r : rehusadas) {
        SCOPED_TRACE(r.llamada);
        const QString error = como(kAdmin, QStringLiteral("SELECT config_veliro.") + QString::fromUtf8(r.llamada));
        EXPECT_TRUE(error.contains(QString::fromUtf8(r.motivo))) << error.toStdString();
    }
    EXPECT_EQ(pg.scalar(QStringLiteral(
                  "SELECT string_agg(rolname || rolpassword, ',' ORDER BY rolname) FROM pg_authid WHERE rolname IN "
                  "('jefe', 'sup_sin_atributo', 'usr1', 'otra_app')")),
              antes);
    // An operator may not call them at all.
    EXPECT_FALSE(como(kOperador, QStringLiteral("SELECT config_veliro.v7_cuenta_clave('usr1', 'x')")).isEmpty());
    // What they are for still works.
    EXPECT_EQ(como(kAdmin, QStringLiteral("SELECT config_veliro.v7_cuenta_crear('nueva_cuenta', 'n-1', 'infinity'); "
                                          "SELECT config_veliro.v7_cuenta_grupo('nueva_cuenta', 'v7_usuario2', ''); "
                                          "SELECT config_veliro.v7_cuenta_grupo('nueva_cuenta', 'v7_admin', "
                                          "'v7_usuario2'); SELECT config_veliro.v7_cuenta_eliminar('nueva_cuenta')")),
              QString());
    EXPECT_EQ(pg.scalar(QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname = 'nueva_cuenta'")),
              QStringLiteral("0"));
    ASSERT_TRUE(pg.psql(QStringLiteral("DROP ROLE IF EXISTS viejo_adm, sup_sin_atributo, nueva_cuenta, otra_app;")));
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

    auto datos = [](const QString& login, int grupo) {
        DatosCuenta d;
        d.login = login;
        d.contrasena = QStringLiteral("nueva-1");
        d.nombre = QStringLiteral("Nombre");
        d.grupo = grupo;
        d.modulos = ModulosAnalista{true, false, false, false, false, false};
        return d;
    };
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
