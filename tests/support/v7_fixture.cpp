/*
 * Fixtures that give each test a freshly built veliro7 database on the shared cluster and private
 * folders for its temporary files, registry and home. ServidorPreparado's constructor starts the
 * server if a test stopped it, rebuilds the database, adds roles, logins, grants and configuration
 * rows, redirects TMPDIR, V7_REGISTRY and V7_HOME, and records the cluster's installation folder
 * and port in the registry. Its destructor restores those variables. PruebaConServidor makes one
 * per test and collects the program exit codes a test triggers; its TearDown restarts a stopped
 * server before the fixture is destroyed.
 */
#include "tests/support/v7_fixture.h"

#include "core/instalacion.h"
#include "core/login.h"
#include "core/session.h"
#include "core/sql.h"
#include "platform/keystore.h"
#include "platform/paths.h"
#include "resources/recursos.h"
#include "tests/support/pg_cluster.h"

#include <QDir>

#include <gtest/gtest.h>

namespace v7::test {

namespace {

// Doubles every single quote inside quotes: it's becomes 'it''s'.
QString literal(const QString& s) {
    return QLatin1Char('\'') + QString(s).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

} // namespace

// Returns an empty string on success, otherwise the error text, or "no connection" when the error
// is empty.
QString conectarSesion() {
    reiniciarSesion();
    sesion().CadenaConexion = PgCluster::instance().connectionString();
    QString err;
    if (ConexionServer(sesion().CadenaConexion, err)) {
        return QString();
    }
    return err.isEmpty() ? QStringLiteral("no connection") : err;
}

ServidorPreparado::ServidorPreparado() {
    auto& c = PgCluster::instance();
    if (!c.isRunning()) {
        c.start();
    }
    c.freshDatabase();
    // Roles belong to the whole cluster and outlive the dropped database, so each one is created
    // only if missing.
    const QString roles = QStringLiteral(
        "DO $$BEGIN\n"
        "IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname='v7_super') THEN CREATE ROLE v7_super WITH SUPERUSER; END "
        "IF;\n"
        "IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname='v7_admin') THEN CREATE ROLE v7_admin; END IF;\n"
        "IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname='v7_usuario1') THEN CREATE ROLE v7_usuario1; END IF;\n"
        "IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname='v7_usuario2') THEN CREATE ROLE v7_usuario2; END IF;\n"
        "END$$;\n");
    // Each login role is dropped and recreated on every run, which resets passwords earlier tests
    // changed. For kJefe the line reads CREATE ROLE <usuario> LOGIN SUPERUSER PASSWORD '<clave>'
    // IN ROLE v7_super; the other two get an empty %4.
    QString logins;
    for (const auto& [l, grupo] :
         {std::pair{kJefe, "v7_super"}, std::pair{kAdmin, "v7_admin"}, std::pair{kOperador, "v7_usuario1"}}) {
        // The superuser attribute is not inherited from v7_super: the installation's administrator
        // login has it itself.
        logins += QStringLiteral("DROP ROLE IF EXISTS %1;\nCREATE ROLE %1 LOGIN %4 PASSWORD %2 IN ROLE %3;\n")
                      .arg(l.usuario, literal(l.clave), QString::fromLatin1(grupo),
                           QString::fromLatin1(l.usuario == kJefe.usuario ? "SUPERUSER" : ""));
        logins += QStringLiteral("INSERT INTO catalogos.analistas (usuario, nombre, clave) VALUES (%1, %1, 'x');\n")
                      .arg(literal(l.usuario));
    }
    // ALL TABLES IN SCHEMA only covers tables that exist now, so the grants must follow the schema
    // files.
    const QString grants = QStringLiteral(
        "GRANT USAGE ON SCHEMA config_veliro, catalogos, prestamo TO v7_admin, v7_usuario1, v7_usuario2;\n"
        "GRANT ALL ON ALL TABLES IN SCHEMA config_veliro, catalogos, prestamo TO v7_admin;\n"
        "GRANT ALL ON ALL SEQUENCES IN SCHEMA config_veliro, catalogos, prestamo TO v7_admin;\n"
        "GRANT SELECT ON ALL TABLES IN SCHEMA config_veliro, catalogos, prestamo TO v7_usuario1, v7_usuario2;\n");
    const QString config =
        QStringLiteral("INSERT INTO config_veliro.configuracion VALUES ('VER_V7TOOLS', 'R1.01 - 2018/09/07'), "
                       "('RESPALDOCONFIG', 'Verdadero'), ('RESPALDOOK', 'Verdadero');\n");
    // A single psql run; ON_ERROR_STOP ends it at the first error, and the test then fails without
    // aborting.
    EXPECT_TRUE(c.psql(roles + logins + grants + config));
    // The functions through which an Administrador changes accounts, as a superuser's login leaves them.
    EXPECT_TRUE(c.psql(recurso(QStringLiteral("cuentas_administrador.sql"))));

    // A variable that is unset reads as a null value, which the destructor turns back into
    // unsetting it.
    m_oldTmp = qgetenv("TMPDIR");
    m_oldRegistry = qgetenv("V7_REGISTRY");
    m_oldHome = qgetenv("V7_HOME");
    qputenv("TMPDIR", QFile::encodeName(m_dir.path() + QStringLiteral("tmp")));
    QDir().mkpath(m_dir.path() + QStringLiteral("tmp"));
    qputenv("V7_REGISTRY", QFile::encodeName(registro()));
    QDir().mkpath(m_dir.path() + QStringLiteral("programa"));
    qputenv("V7_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("programa")));
    // A set error from write() means the value was not stored.
    keystore::KeyStore ks(registro());
    const QString globals = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\VELIRO7\\Globals");
    EXPECT_FALSE(ks.write(globals, QStringLiteral("RutaPg"), c.installFolder()).isSet());
    EXPECT_FALSE(ks.write(globals, QStringLiteral("PuertoPg"), QString::number(c.port())).isSet());
    reiniciarSesion();
}

ServidorPreparado::~ServidorPreparado() {
    reiniciarSesion();
    auto restore = [](const char* name, const QByteArray& v) {
        if (v.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, v);
        }
    };
    restore("TMPDIR", m_oldTmp);
    restore("V7_REGISTRY", m_oldRegistry);
    restore("V7_HOME", m_oldHome);
}

// Fills the server, session and connection fields from the login and the cluster. An installation
// that cannot be found returns false without recording a failure; a failed connection records one.
// The user type and role are set to superusuario whatever the login.
bool ServidorPreparado::iniciarSesion(const Login& login) {
    auto& c = PgCluster::instance();
    auto& s = sesion();
    s.UsuarioBD = s.UsuarioSesion = s.UsuarioConexion = login.usuario;
    s.ClaveBD = s.ClaveSesion = s.ClaveConexion = login.clave;
    s.ServidorIP = s.ServidorSesion = s.ServidorConexion = c.host();
    s.PuertoBD = s.PuertoSesion = c.port();
    s.PuertoConexion = QString::number(c.port());
    s.RutaTemporal = paths::workFolder();
    s.VersionHerramienta = kVersionHerramienta;
    if (!BuscarInstalacionPostgres().ok) {
        return false;
    }
    s.CadenaConexion = cadenaConexionPrincipal(s.ServidorIP, s.PuertoBD, s.UsuarioBD, s.ClaveBD);
    QString err;
    if (!ConexionServer(s.CadenaConexion, err)) {
        ADD_FAILURE() << err.toStdString();
        return false;
    }
    s.TipoUsuario = QStringLiteral("superusuario");
    s.RolSesion = QStringLiteral("superusuario");
    return true;
}

// Each exit code passed to the program-exit hook is appended to m_salidas.
void PruebaConServidor::SetUp() {
    m_server = std::make_unique<ServidorPreparado>();
    setSalidaPrograma([this](int code) { m_salidas.push_back(code); });
}

// The hook is cleared before anything else; a server a test stopped is started again before the
// fixture's destructor restores the environment.
void PruebaConServidor::TearDown() {
    setSalidaPrograma({});
    auto& c = PgCluster::instance();
    if (!c.isRunning()) {
        c.start();
    }
    m_server.reset();
}

} // namespace v7::test
