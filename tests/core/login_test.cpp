/*
 * Drives the real login window against a PostgreSQL test cluster, filling its boxes and clicking
 * or typing as a user would, then reads back the session, the session file, the server's roles and
 * the message boxes shown. The fixture supplies the prepared server and m_salidas, the program
 * exits asked for, and ScriptedDialogs answers each box from a queue and keeps what it showed.
 * Tests that alter the server set it up by psql before building the window, because the login acts
 * during the click. Tests that use no fixture call the string, file and classification helpers
 * directly.
 */
#include "console/FrmInicio.h"
#include "core/FrmIniciarSesion.h"
#include "core/cuentas_administrador.h"
#include "core/inicio_sesion.h"
#include "core/login.h"
#include "core/marca_restauracion.h"
#include "core/servidor.h"
#include "core/session.h"
#include "core/sql.h"
#include "core/sqlutil.h"
#include "platform/db.h"
#include "platform/process.h"
#include "platform/widgets_ui.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/escuchas.h"
#include "tests/support/esperas.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/v7_fixture.h"
#include "tests/support/ventanas.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <thread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace v7;
using namespace v7::test;

namespace {

// Every test gets the prepared server from PruebaConServidor, and the session it inspects is the
// global one that sesion() returns.
class Login : public PruebaConServidor {
protected:
    // Fills the four boxes.
    static void llenar(FrmIniciarSesion& w, const QString& usuario, const QString& clave,
                       const QString& puerto = QString::number(PgCluster::instance().port()),
                       const QString& servidor = QStringLiteral("127.0.0.1")) {
        // The boxes are found by object name, so these names must stay in step with the window's
        // own.
        w.findChild<QLineEdit*>(QStringLiteral("TxtUsuario"))->setText(usuario);
        w.findChild<QLineEdit*>(QStringLiteral("TxtPassword"))->setText(clave);
        w.findChild<QLineEdit*>(QStringLiteral("TxtIpServidor"))->setText(servidor);
        w.findChild<QLineEdit*>(QStringLiteral("TxtPuerto"))->setText(puerto);
    }
    // Fills the four boxes and clicks Aceptar.
    void entrar(FrmIniciarSesion& w, const QString& usuario, const QString& clave,
                const QString& puerto = QString::number(PgCluster::instance().port()),
                const QString& servidor = QStringLiteral("127.0.0.1")) {
        llenar(w, usuario, clave, puerto, servidor);
        // Each test reads the outcome right after this returns, so the whole login runs inside the
        // click, message boxes included.
        QTest::mouseClick(w.findChild<MyButton*>(QStringLiteral("BtnAceptar")), Qt::LeftButton);
    }

    // Answers queued with answer() are used in order, one per box. shown() keeps each box's title,
    // text, icon and buttons, and clear() starts a new count.
    ScriptedDialogs m_dialogs;
};

// A superuser's login with good credentials fills every session field and writes the file that the
// next window reads.
TEST_F(Login, GoodCredentialsFillTheSessionAndWriteTheSessionFile) {
    FrmIniciarSesion w;
    w.show();
    entrar(w, kJefe.usuario, kJefe.clave);
    EXPECT_TRUE(m_dialogs.shown().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    // The window reports success through its tag "OK" and hides itself.
    EXPECT_EQ(w.tag(), QStringLiteral("OK"));
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.tieneCatalogos());
    const auto& s = sesion();
    EXPECT_EQ(s.TipoUsuario, QStringLiteral("superusuario"));
    EXPECT_EQ(s.RolSesion, QStringLiteral("superusuario"));
    EXPECT_EQ(s.PuertoSesion, PgCluster::instance().port());
    EXPECT_TRUE(s.ConexionPrincipal && s.ConexionPrincipal->isOpen());
    EXPECT_EQ(s.RutaPostgres, PgCluster::instance().installFolder());
    EXPECT_TRUE(s.VersionServidor.startsWith(QStringLiteral("PostgreSQL 15")));
    // The product's own installation is named by its cluster's version, so its tools are chosen.
    EXPECT_EQ(ObtenerRutaBinPostgres(), PgCluster::instance().installFolder() + QStringLiteral("bin"));
    EXPECT_TRUE(s.CadenaConexion.startsWith(QStringLiteral("DRIVER={PostgreSQL ODBC Driver(UNICODE)};")));

    QFile f(rutaArchivoSesion());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray contenido = f.readAll();
    EXPECT_EQ(contenido,
              QStringLiteral("\"jefe\",\"127.0.0.1\",\"%1\",1\r\n").arg(PgCluster::instance().port()).toUtf8());
    EXPECT_FALSE(contenido.contains("pa'ss"));

    // The next window restores user, server and port from it.
    FrmIniciarSesion otra;
    // Building the window is enough to read the file back, and no show() is needed for that.
    EXPECT_EQ(otra.findChild<QLineEdit*>(QStringLiteral("TxtUsuario"))->text(), QStringLiteral("jefe"));
    EXPECT_TRUE(otra.findChild<QCheckBox*>(QStringLiteral("chkOpciones"))->isChecked());
}

// The session file fills the login's boxes: it is read and written only in a folder of this user's that nobody
// else may change, and only when it is this user's own file; never under a name relative to the current folder.
TEST(ArchivoSesionLogin, OnlyInAPrivateFolderOfThisUser) {
    // This test assumes it runs as root, so the temporary folder is this user's own and closed to
    // others, which is what the session file requires.
    const TempDir d; // root's, 0700
    const ArchivoSesion datos{QStringLiteral("jefe"), QStringLiteral("127.0.0.1"), QStringLiteral("5432"), 1};
    const QString propio = d.file(QStringLiteral("V7.pres.sesion.cnf"));
    ASSERT_TRUE(escribirArchivoSesion(datos, propio));
    const auto leido = leerArchivoSesion(propio);
    ASSERT_TRUE(leido.has_value());
    EXPECT_EQ(leido->usuario, datos.usuario);
    EXPECT_EQ(leido->opciones, 1);

    // "nobody" is the other user who owns the planted files.
    const passwd* otro = ::getpwnam("nobody");
    ASSERT_NE(otro, nullptr);
    const QString abierta = d.file(QStringLiteral("abierta"));
    ASSERT_TRUE(QDir().mkdir(abierta));
    // With mode 1777 the folder is open to everyone, like a shared temporary folder, so it fails
    // the rule even though it keeps the sticky bit.
    ASSERT_EQ(::chmod(QFile::encodeName(abierta).constData(), 01777), 0);
    const QString privada = d.file(QStringLiteral("privada"));
    ASSERT_TRUE(QDir().mkdir(privada));
    // The same planted content, owned by another user, goes into both the open folder and the
    // private one.
    const QByteArray plantado = "\"postgres\",\"127.0.0.99\",\"6543\",0\r\n";
    for (const QString& carpeta : {abierta, privada}) {
        escribir(carpeta + QStringLiteral("/V7.pres.sesion.cnf"), plantado);
        ASSERT_EQ(::chown(QFile::encodeName(carpeta + QStringLiteral("/V7.pres.sesion.cnf")).constData(), otro->pw_uid,
                          otro->pw_gid),
                  0);
    }
    const QString antes = QDir::currentPath();
    // The outcomes are stored and the current folder restored before they are checked, so a
    // failing expectation does not leave later tests in the open folder.
    ASSERT_TRUE(QDir::setCurrent(abierta));
    const bool escritoRelativo = escribirArchivoSesion(datos, QStringLiteral("V7.pres.sesion.cnf"));
    const bool leidoRelativo = leerArchivoSesion(QStringLiteral("V7.pres.sesion.cnf")).has_value();
    ASSERT_TRUE(QDir::setCurrent(antes));
    EXPECT_FALSE(escritoRelativo);
    EXPECT_FALSE(leidoRelativo);
    EXPECT_FALSE(leerArchivoSesion(abierta + QStringLiteral("/V7.pres.sesion.cnf")).has_value());
    EXPECT_FALSE(escribirArchivoSesion(datos, abierta + QStringLiteral("/V7.pres.sesion.cnf")));
    // The private folder passes the folder rule, but the file there belongs to nobody, so it is
    // refused as not this user's own.
    EXPECT_FALSE(leerArchivoSesion(privada + QStringLiteral("/V7.pres.sesion.cnf")).has_value());
    // The refused write left the planted file byte for byte as it was.
    EXPECT_EQ(leer(abierta + QStringLiteral("/V7.pres.sesion.cnf")), plantado);
}

// An Administrador login gets the administrator class while holding no superuser role.
TEST_F(Login, AdministratorGetsItsClassWithoutTheSuperuserRole) {
    FrmIniciarSesion w;
    // Blanks around the address are not part of it.
    entrar(w, kAdmin.usuario, kAdmin.clave, QString::number(PgCluster::instance().port()),
           QStringLiteral(" 127.0.0.1 "));
    EXPECT_TRUE(m_dialogs.shown().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(w.tag(), QStringLiteral("OK"));
    EXPECT_EQ(sesion().TipoUsuario, QStringLiteral("administrador"));
    // Only a superuser's session gets a RolSesion, so an administrator's stays empty.
    EXPECT_EQ(sesion().RolSesion, QString());
    EXPECT_EQ(sesion().ServidorConexion, QStringLiteral("127.0.0.1"));
}

// A superuser's login through the window puts an Administrador made as older installations made them below it:
// no CREATEROLE, no ADMIN OPTION on its group, none of the server's roles, the superusers' staff rows out of its
// reach. Of the CREATEROLE logins it made, one marked by the older account functions and never grouped goes
// (stripped first); another program's (unmarked) is left as it is and named, once, in one box. All of it is
// written to the day's log.
TEST_F(Login, ASuperusersLoginPutsAnOlderAdministradorBelowItAndLogsIt) {
    // The setup turns adm into an Administrador as older installations made them. It gets
    // CREATEROLE, ADMIN OPTION on v7_admin and two of the server's roles, and row security on the
    // staff table is turned off.
    auto& pg = PgCluster::instance();
    ASSERT_TRUE(pg.psql(QStringLiteral("ALTER ROLE adm CREATEROLE; GRANT v7_admin TO adm WITH ADMIN OPTION; GRANT "
                                       "pg_read_all_data, pg_signal_backend TO adm; ALTER TABLE catalogos.analistas "
                                       "DISABLE ROW LEVEL SECURITY;")));
    {
        // What that Administrador made with its CREATEROLE.
        db::Connection adm;
        adm.setConnectionString(pg.connectionString(kAdmin.usuario, kAdmin.clave));
        db::DbError e;
        ASSERT_TRUE(adm.open(e)) << e.description.toStdString();
        qint64 n = 0;
        // Connected as adm, this makes two CREATEROLE logins. app_adm carries no mark. marca_adm
        // carries kMarcaCuentaSinGrupo as its comment, quoted as an SQL literal by citarLiteral,
        // and is a member of pg_monitor.
        ASSERT_TRUE(adm.execute(QStringLiteral("CREATE ROLE app_adm LOGIN CREATEROLE; CREATE ROLE marca_adm LOGIN "
                                               "CREATEROLE IN ROLE pg_monitor; COMMENT ON ROLE marca_adm IS %1;")
                                    .arg(citarLiteral(kMarcaCuentaSinGrupo)),
                                n, e))
            << e.description.toStdString();
    }
    FrmIniciarSesion w;
    // Exactly one box is expected: the warning that names the unmarked login app_adm.
    m_dialogs.answer(MsgResult::Ok);
    entrar(w, kJefe.usuario, kJefe.clave);
    EXPECT_EQ(w.tag(), QStringLiteral("OK"));
    ASSERT_EQ(m_dialogs.shown().size(), 1u) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(m_dialogs.shown()[0].text, textoCuentasAjenas({QStringLiteral("app_adm: CREATEROLE")}));
    EXPECT_EQ(m_dialogs.shown()[0].icon, MsgIcon::Warning);
    // The query gives "createrole:groups", with "+admin" after a group held with ADMIN OPTION.
    // "false:v7_admin" means no CREATEROLE and plain membership of v7_admin. An empty result means
    // no such role is left.
    const QString quien = QStringLiteral(
        "SELECT r.rolcreaterole || ':' || coalesce((SELECT string_agg(g.rolname || CASE WHEN m.admin_option THEN "
        "'+admin' ELSE '' END, ',' ORDER BY g.rolname) FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid "
        "WHERE m.member = r.oid), '') FROM pg_roles r WHERE rolname = '%1'");
    EXPECT_EQ(pg.scalar(quien.arg(QStringLiteral("adm"))), QStringLiteral("false:v7_admin"));
    EXPECT_EQ(pg.scalar(quien.arg(QStringLiteral("app_adm"))), QStringLiteral("true:"));
    EXPECT_EQ(pg.scalar(quien.arg(QStringLiteral("marca_adm"))), QString());
    // Row security on the staff table is on again.
    EXPECT_EQ(
        pg.scalar(QStringLiteral("SELECT relrowsecurity FROM pg_class WHERE oid = 'catalogos.analistas'::regclass")),
        QStringLiteral("t"));
    QFile log(rutaLogCuentas());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << rutaLogCuentas().toStdString();
    const QString texto = QString::fromUtf8(log.readAll());
    // Every change, the login that was dropped and the login left alone each have their own line
    // in the day's log.
    for (const char* linea :
         {"cambiado: adm: sin CREATEROLE", "cambiado: adm: ya no es miembro de pg_read_all_data",
          "cambiado: adm: ya no es miembro de pg_signal_backend", "cambiado: adm: sin ADMIN OPTION de v7_admin",
          "cambiado: marca_adm: sin CREATEROLE", "cambiado: marca_adm: ya no es miembro de pg_monitor",
          "cambiado: marca_adm: cuenta sin grupo que dejaron las funciones de cuentas, eliminada",
          "sin cambiar (no es de los grupos de VELIRO7): app_adm: CREATEROLE",
          "cambiado: catalogos.analistas: las filas de los superusuarios"}) {
        EXPECT_TRUE(texto.contains(QString::fromUtf8(linea))) << linea << "\n" << texto.toStdString();
    }
    // The next superuser's login has nothing left to take, and names nothing again.
    m_dialogs.clear();
    FrmIniciarSesion otra;
    entrar(otra, kJefe.usuario, kJefe.clave);
    EXPECT_EQ(otra.tag(), QStringLiteral("OK"));
    EXPECT_TRUE(m_dialogs.shown().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    // The login leaves app_adm in place, so the test removes it itself.
    ASSERT_TRUE(pg.psql(QStringLiteral("DROP ROLE app_adm;")));
}

// The user name reaches the server as typed and nothing more: the class is the one of the login the
// server authenticated.
TEST_F(Login, UserNamesAreNeverReadAsConnectionAttributes) {
    // The names end in or contain ";", which would split a bare key=value connection string. The
    // grants let v7_usuario1 read the catalogues, so "op1;" gets as far as the group check.
    ASSERT_TRUE(PgCluster::instance().psql(QStringLiteral(
        "CREATE ROLE \"adm;in\" LOGIN PASSWORD 'clave-adm' IN ROLE v7_admin;"
        "CREATE ROLE \"op1;\" LOGIN PASSWORD 'clave-op1' IN ROLE v7_usuario1;"
        "GRANT SELECT ON ALL TABLES IN SCHEMA config_veliro, catalogos TO v7_usuario1;"
        "INSERT INTO catalogos.analistas (usuario, nombre, clave) VALUES ('adm;in', 'a', 'x'), ('op1;', 'o', 'x');")));
    const QString malaClave = QStringLiteral("El nombre de usuario o el password que proporcionó es incorrecto");
    const QString soloAdmin = QStringLiteral("Solo un usuario con permisos de Superusuario ó Administrador");
    struct Caso {
        QString usuario, clave;
        QString mensaje; // the start of the one box shown; empty: logged in without one
    };
    // "nadie;UID=" followed by the administrator's name, with the administrator's password, would
    // log in as that administrator if the name were parsed as attributes, so a bad password is
    // expected instead.
    const Caso casos[] = {
        {QStringLiteral("adm;in"), QStringLiteral("clave-adm"), QString()},
        {QStringLiteral("op1;"), QStringLiteral("clave-op1"), soloAdmin},
        // An operator's own name with a ";" after it is another (missing) role, not the operator.
        {kOperador.usuario + QLatin1Char(';'), kOperador.clave, malaClave},
        {QStringLiteral("nadie;UID=") + kAdmin.usuario, kAdmin.clave, malaClave},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.usuario.toStdString());
        m_dialogs.clear();
        if (!c.mensaje.isEmpty()) {
            m_dialogs.answer(MsgResult::Ok);
        }
        FrmIniciarSesion w;
        entrar(w, c.usuario, c.clave);
        ASSERT_EQ(m_dialogs.shown().size(), c.mensaje.isEmpty() ? 0u : 1u)
            << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        if (c.mensaje.isEmpty()) {
            EXPECT_EQ(w.tag(), QStringLiteral("OK"));
            EXPECT_EQ(sesion().TipoUsuario, QStringLiteral("administrador"));
            int total = 0;
            QString err;
            // session_user confirms that the server authenticated exactly the name that was typed.
            auto rs = ExecuteSQLrs(QStringLiteral("SELECT session_user"), total, err);
            ASSERT_TRUE(rs) << err.toStdString();
            EXPECT_EQ(rs->text(0), c.usuario);
        } else {
            EXPECT_TRUE(m_dialogs.shown()[0].text.startsWith(c.mensaje)) << m_dialogs.shown()[0].text.toStdString();
            EXPECT_EQ(w.tag(), QString());
            EXPECT_FALSE(sesion().ConexionPrincipal && sesion().ConexionPrincipal->isOpen());
        }
    }
}

// lector can connect but was granted nothing, so the catalogues cannot be read.
TEST_F(Login, ALoginThatCannotSeeTheCataloguesIsToldSoAndOfferedNoRestore) {
    ASSERT_TRUE(PgCluster::instance().psql(QStringLiteral("CREATE ROLE lector LOGIN PASSWORD 'lector-clave';")));
    m_dialogs.answer(MsgResult::Ok);
    FrmIniciarSesion w;
    entrar(w, QStringLiteral("lector"), QStringLiteral("lector-clave"));
    ASSERT_EQ(m_dialogs.shown().size(), 1u) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(m_dialogs.shown()[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(m_dialogs.shown()[0].text,
              QStringLiteral("El usuario \"lector\" no tiene permisos para consultar los catalogos de la base de "
                             "VELIRO7.\r\nLa base de datos existe; inicie la sesión con un usuario Superusuario ó "
                             "Administrador."));
    EXPECT_EQ(w.tag(), QString());
    EXPECT_FALSE(w.tieneCatalogos());
    EXPECT_FALSE(sesion().ConexionPrincipal && sesion().ConexionPrincipal->isOpen());
    // The window stays usable for another try, and m_salidas stays empty, so no exit was asked
    // for.
    EXPECT_TRUE(w.findChild<MyButton*>(QStringLiteral("BtnAceptar"))->isEnabled());
    EXPECT_TRUE(m_salidas.empty());
}

// Each failure shows one critical box starting with its message, leaves the tag empty and keeps
// Aceptar enabled.
TEST_F(Login, FailuresShowTheirMessageAndKeepTheWindow) {
    struct Case {
        const char* name;
        QString usuario, clave, puerto;
        QString begins;
    };
    const QString port = QString::number(PgCluster::instance().port());
    const Case cases[] = {
        {"empty box", kJefe.usuario, QString(), port,
         QStringLiteral("No se puede inciar la sesión debido a que faltan parámetros de conexión.")},
        {"wrong password", kJefe.usuario, QStringLiteral("mala"), port,
         QStringLiteral("El nombre de usuario o el password que proporcionó es incorrecto")},
        {"refused port", kJefe.usuario, kJefe.clave, QStringLiteral("1"),
         QStringLiteral("Por favor, verifique que el puerto de conexión 1 no este bloqueado")},
        {"port out of range", kJefe.usuario, kJefe.clave, QStringLiteral("70000"),
         QStringLiteral("Ocurrió el Error No. 6 en la línea 2")},
    };
    for (const auto& c : cases) {
        m_dialogs.clear();
        m_dialogs.answer(MsgResult::Ok);
        FrmIniciarSesion w;
        entrar(w, c.usuario, c.clave, c.puerto);
        ASSERT_EQ(m_dialogs.shown().size(), 1u) << c.name;
        EXPECT_TRUE(m_dialogs.shown()[0].text.startsWith(c.begins))
            << c.name << ": " << m_dialogs.shown()[0].text.toStdString();
        EXPECT_EQ(m_dialogs.shown()[0].icon, MsgIcon::Critical) << c.name;
        EXPECT_EQ(w.tag(), QString()) << c.name;
        EXPECT_TRUE(w.findChild<MyButton*>(QStringLiteral("BtnAceptar"))->isEnabled()) << c.name;
    }
    // Ports above 32767 are ports like any other.
    EXPECT_EQ(puertoDesdeTexto(QStringLiteral("54321")), 54321);
    EXPECT_EQ(puertoDesdeTexto(QStringLiteral("05432")), 5432);
    EXPECT_EQ(puertoDesdeTexto(QStringLiteral("0")), std::nullopt);
}

// An operator's login is refused with the fixed sentence and no connection stays open.
TEST_F(Login, OperatorGroupIsRefusedAndTheConnectionClosed) {
    m_dialogs.answer(MsgResult::Ok);
    FrmIniciarSesion w;
    entrar(w, kOperador.usuario, kOperador.clave);
    ASSERT_EQ(m_dialogs.texts().size(), 1);
    EXPECT_EQ(m_dialogs.texts()[0], QStringLiteral("Solo un usuario con permisos de Superusuario ó Administrador "
                                                   "pueden hacer uso de esta funcionalidad"));
    EXPECT_EQ(w.tag(), QString());
    EXPECT_FALSE(sesion().ConexionPrincipal && sesion().ConexionPrincipal->isOpen());
}

TEST(LoginStrings, ValuesThatCannotStandBareGoToTheDriversLibpqOptions) {
    const QString d = QStringLiteral("DRIVER={PostgreSQL ODBC Driver(UNICODE)};");
    struct Caso {
        QString servidor, usuario, esperado;
    };
    const Caso casos[] = {
        {QStringLiteral("127.0.0.1"), QStringLiteral("jefe"),
         d + QStringLiteral("SERVER=127.0.0.1;PORT=5432;DATABASE=veliro7;UID=jefe;PWD={x}")},
        {QStringLiteral("127.0.0.1"), QStringLiteral("adm;in"),
         d + QStringLiteral("SERVER=127.0.0.1;PORT=5432;DATABASE=veliro7;pqopt={user='adm;in'};PWD={x}")},
        {QStringLiteral("h;UID=postgres"), QStringLiteral("o'n\\e}"),
         d + QStringLiteral("PORT=5432;DATABASE=veliro7;pqopt={host='h;UID=postgres' user='o\\'n\\\\e}}'};PWD={x}")},
    };
    for (const Caso& c : casos) {
        EXPECT_EQ(cadenaConexionPrincipal(c.servidor, 5432, c.usuario, QStringLiteral("x")), c.esperado);
    }
    // The retry's bare password, braced only when the bare form cannot carry it.
    EXPECT_TRUE(cadenaConexionAlterna(QStringLiteral("h"), 1, QStringLiteral("u"), QStringLiteral("llana"))
                    .endsWith(QStringLiteral(";UID=u;PWD=llana")));
    EXPECT_TRUE(cadenaConexionAlterna(QStringLiteral("h"), 1, QStringLiteral("u"), QStringLiteral("a;UID=b"))
                    .endsWith(QStringLiteral(";UID=u;PWD={a;UID=b}")));
}

// The database is dropped through the postgres database, since veliro7 itself cannot be the
// connection's target.
TEST_F(Login, MissingDatabaseIsCreatedAndTheRestoreOffered) {
    ASSERT_TRUE(PgCluster::instance().psql(QStringLiteral("DROP DATABASE veliro7 WITH (FORCE);"), nullptr,
                                           QStringLiteral("postgres")));
    // The two answers cover the two boxes this path shows, in that order.
    m_dialogs.answer(MsgResult::No); // restore now?
    m_dialogs.answer(MsgResult::Ok); // the empty database has no version row: the tool gate ends the program
    FrmIniciarSesion w;
    entrar(w, kJefe.usuario, kJefe.clave);
    EXPECT_EQ(PgCluster::instance().scalar(QStringLiteral("SELECT count(*) FROM pg_database WHERE datname='veliro7'"),
                                           QStringLiteral("postgres")),
              QStringLiteral("1"));
    ASSERT_GE(m_dialogs.shown().size(), 1u);
    EXPECT_TRUE(m_dialogs.shown()[0].text.startsWith(QStringLiteral("No se encontro la base de VELIRO7")));
    EXPECT_EQ(m_dialogs.shown()[0].buttons, MsgButtons::YesNo);
    // After "No" the database counts as not valid, the login does not succeed and the program ends
    // with code 0.
    EXPECT_FALSE(sesion().BaseDatosValida);
    EXPECT_EQ(w.tag(), QString());
    ASSERT_EQ(m_dialogs.shown().size(), 2u);
    EXPECT_EQ(m_dialogs.shown()[1].title, QStringLiteral("Falta actualizar Módulo"));
    EXPECT_EQ(m_salidas, std::vector<int>{0});
    const QString work = sesion().RutaTemporal;
    // The scripts and output that the creation and check used in the work folder are gone
    // afterwards.
    EXPECT_FALSE(QFile::exists(work + QStringLiteral("v7.CreateV7.bat")));
    EXPECT_FALSE(QFile::exists(work + QStringLiteral("v7.CheckBD.bat")));
    EXPECT_FALSE(QFile::exists(work + QStringLiteral("v7.CheckBD.txt")));
}

// The console shows the real login; Cancel is clicked while the connection, slowed down on its way,
// is being opened.
TEST_F(Login, CancelDuringTheConnectionEndsTheProgramWithoutLoggingIn) {
    // A slowed proxy in front of the cluster keeps the connection open long enough for several
    // samples to be taken while it is being made.
    ProxyLento lento(PgCluster::instance().port(), 700);
    // One run leaves the login alone and must log in. The other clicks Cancel mid-connection and
    // must end the program without a session.
    for (const bool cancelar : {false, true}) {
        SCOPED_TRACE(cancelar ? "cancelled" : "left alone");
        // The session is reset so the second run does not start from the first run's connection.
        reiniciarSesion();
        std::unique_ptr<Muestreo> muestreo;
        bool cerradaDurante = true;
        FrmInicio consola;
        alAbrirModal([&](QWidget* m) {
            auto* login = qobject_cast<FrmIniciarSesion*>(m);
            ASSERT_NE(login, nullptr);
            llenar(*login, kJefe.usuario, kJefe.clave, QString::number(lento.puerto()));
            muestreo = std::make_unique<Muestreo>(*login);
            muestreo->alMuestrear([&, login](int n) {
                // At the third sample the window is asked to close while it works. It must stay
                // visible, and only Cancel stops it.
                if (n == 3) {
                    login->close(); // refused while it works
                    cerradaDurante = login->isVisible();
                    if (cancelar) {
                        click(*login, "BtnCancelar");
                    }
                }
            });
            click(*login, "BtnAceptar");
            // Sampling stops once the click, and with it the whole login, has returned.
            muestreo->detener();
        });
        const bool entro = consola.Form_Load();
        EXPECT_EQ(entro, !cancelar);
        EXPECT_TRUE(m_dialogs.shown().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(sesion().ConexionPrincipal && sesion().ConexionPrincipal->isOpen(), !cancelar);
        ASSERT_TRUE(muestreo);
        // Locked but for Cancel while it connects, the hourglass on (once logged in it is hidden).
        ASSERT_GT(muestreo->muestras().size(), 3u);
        // BtnCancelar is the only control that any sample ever found enabled.
        EXPECT_EQ(muestreo->habilitadosAlgunaVez(), QStringList{QStringLiteral("BtnCancelar")});
        for (size_t i = 0; i < muestreo->muestras().size(); ++i) {
            // Every sample shows the wait cursor, except those after the fourth in the uncancelled
            // run, when the login may already have finished.
            EXPECT_TRUE(muestreo->muestras()[i].cursorEspera || (!cancelar && i > 3)) << i;
        }
        EXPECT_TRUE(cerradaDurante);
    }
}

// A server's error that no fixed message covers: a Spanish sentence says what could not be done, the
// server's own words follow, then the generic box's number, step and place; never the statement or the
// driver's raw text alone.
TEST_F(Login, AServersErrorIsToldInSpanishWithTheServersWordsAfter) {
    // Each case gives the SQL that provokes the error, the login to use, the expected parts of the
    // box and the tag the window ends with.
    struct Caso {
        const char* nombre;
        const char* sql;
        test::Login login;
        QString empieza; // the first sentence
        QString detalle; // part of the server's words
        QString termina; // the reference lines
        QString tag;
    };
    // In the first case a view replaces the configuration table and divides by zero on the
    // RESPALDOOK row. The failure comes after the login succeeded, so the tag is still "OK". The
    // second case is a role the server will not let log in.
    const Caso casos[] = {
        // The backup notices read every configuration row; one of them cannot be read.
        {"a query after the connection",
         "ALTER TABLE config_veliro.configuracion RENAME TO configuracion_t;"
         "CREATE VIEW config_veliro.configuracion AS SELECT descripcion, CASE WHEN descripcion = 'RESPALDOOK' "
         "THEN (length(descripcion) / 0)::text ELSE valor END AS valor FROM config_veliro.configuracion_t;",
         kJefe, QStringLiteral("No se pudo consultar la configuración de los respaldos automáticos."),
         QStringLiteral("division by zero"), QStringLiteral("Ocurrió el Error No. -2147467259 en la línea 16"),
         QStringLiteral("OK")}, // logged in before the notices already
        {"the connection", "CREATE ROLE sinentrada PASSWORD 'clave-x' NOLOGIN;",
         test::Login{QStringLiteral("sinentrada"), QStringLiteral("clave-x")},
         QStringLiteral("No se pudo establecer la conexión con el servidor de base de datos."),
         QStringLiteral("role \"sinentrada\" is not permitted to log in"),
         QStringLiteral("Ocurrió el Error No. -2147467259 en la línea 6"), QString()},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        ASSERT_TRUE(PgCluster::instance().psql(QString::fromUtf8(c.sql)));
        m_dialogs.clear();
        m_dialogs.answer(MsgResult::Ok);
        FrmIniciarSesion w;
        entrar(w, c.login.usuario, c.login.clave);
        ASSERT_EQ(m_dialogs.shown().size(), 1u) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        const QString texto = m_dialogs.shown()[0].text;
        EXPECT_EQ(m_dialogs.shown()[0].icon, MsgIcon::Critical);
        // The box is laid out as the Spanish sentence, CRLF, "Detalle del servidor: " and the
        // server's words, then a blank line, the reference line and the "Apartado" line.
        EXPECT_TRUE(texto.startsWith(c.empieza + QStringLiteral("\r\nDetalle del servidor: "))) << texto.toStdString();
        EXPECT_TRUE(texto.contains(c.detalle)) << texto.toStdString();
        EXPECT_TRUE(
            texto.endsWith(QStringLiteral("\r\n\r\n") + c.termina + QStringLiteral("\r\nApartado: IniciarSesion")))
            << texto.toStdString();
        // Neither the statement, the placeholder name, the driver's name nor the driver's raw
        // prefix may reach the user.
        for (const char* nunca : {"SELECT", "[cadSQL]", "ODBC", "Error while executing"}) {
            EXPECT_FALSE(texto.contains(QString::fromLatin1(nunca))) << nunca;
        }
        EXPECT_EQ(w.tag(), c.tag);
        EXPECT_TRUE(w.findChild<MyButton*>(QStringLiteral("BtnAceptar"))->isEnabled());
    }
}

// Without the fixture no session file fills the boxes, so showing the window opens the options.
TEST(LoginWindow, OptionsToggleMovesTheCheckBox) {
    FrmIniciarSesion w;
    auto* opciones = w.findChild<QCheckBox*>(QStringLiteral("chkOpciones"));
    w.show(); // empty server and port boxes: the options open
    ASSERT_TRUE(opciones->isChecked());
    // Geometry is given in twips and divided by kTwipsPorPixel. Unticking the options moves the
    // checkbox up and hides the options panel.
    EXPECT_EQ(opciones->y(), 2450 / kTwipsPorPixel);
    EXPECT_EQ(w.height(), 4215 / kTwipsPorPixel);
    QTest::mouseClick(opciones, Qt::LeftButton);
    EXPECT_EQ(opciones->y(), 1710 / kTwipsPorPixel);
    EXPECT_FALSE(w.findChild<QWidget*>(QStringLiteral("picOpciones"))->isVisible());
}

// With the staff table dropped, "Yes" is answered to the restore offer. The maintenance window is
// replaced by a counter, so the catalogue is still missing after it and the program ends with code
// 0.
TEST_F(Login, RestoreOfferAnsweredYesWithoutCatalogueEndsTheProgram) {
    ASSERT_TRUE(PgCluster::instance().psql(QStringLiteral("DROP TABLE catalogos.analistas;")));
    m_dialogs.answer(MsgResult::Yes).answer(MsgResult::Ok);
    int shown = 0;
    FrmIniciarSesion w;
    w.setMostrarRestauracion([&](FrmIniciarSesion&) { ++shown; });
    entrar(w, kJefe.usuario, kJefe.clave);
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(m_dialogs.texts().size(), 2);
    EXPECT_EQ(m_dialogs.texts()[1], QStringLiteral("No se encontraron los catalogos de la base de veliro7"));
    EXPECT_EQ(m_salidas, std::vector<int>{0});
}

// A version row older than the tool's, or no version row at all, shows the "Falta actualizar
// Módulo" box and ends the program.
TEST_F(Login, ToolVersionGateFailuresEndTheProgram) {
    struct Case {
        const char* sql;
        const char* begins;
    };
    const Case cases[] = {
        {"UPDATE config_veliro.configuracion SET valor = 'R1.02 - 2019/01/01' WHERE descripcion = 'VER_V7TOOLS';",
         "Se ha detectado que su Módulo de Administración no cuenta con la versión de actualización más reciente.\r\n"
         "La última versión disponible es R1.02 - 2019/01/01"},
        {"DELETE FROM config_veliro.configuracion WHERE descripcion = 'VER_V7TOOLS';",
         "Se ha detectado que su Módulo de Administración no coincide con la versión de actualización más reciente."},
    };
    for (const auto& c : cases) {
        // A freshly prepared server for each case keeps one case's change to the version row out
        // of the next.
        ServidorPreparado fresh;
        ASSERT_TRUE(PgCluster::instance().psql(QString::fromUtf8(c.sql)));
        m_dialogs.clear();
        m_salidas.clear();
        m_dialogs.answer(MsgResult::Ok);
        FrmIniciarSesion w;
        entrar(w, kJefe.usuario, kJefe.clave);
        ASSERT_EQ(m_dialogs.shown().size(), 1u) << c.sql;
        EXPECT_TRUE(m_dialogs.shown()[0].text.startsWith(QString::fromUtf8(c.begins)))
            << m_dialogs.shown()[0].text.toStdString();
        EXPECT_EQ(m_dialogs.shown()[0].title, QStringLiteral("Falta actualizar Módulo"));
        EXPECT_EQ(m_salidas, std::vector<int>{0}) << c.sql;
    }
}

TEST_F(Login, BackupNotices) {
    auto& c = PgCluster::instance();
    // Never configured: the row is written as false and the notice shown.
    ASSERT_TRUE(
        c.psql(QStringLiteral("DELETE FROM config_veliro.configuracion WHERE descripcion = 'RESPALDOCONFIG';")));
    m_dialogs.answer(MsgResult::Ok);
    {
        FrmIniciarSesion w;
        entrar(w, kJefe.usuario, kJefe.clave);
        ASSERT_EQ(m_dialogs.shown().size(), 1u);
        EXPECT_EQ(m_dialogs.shown()[0].title,
                  QStringLiteral("IMPORTANTE: aún no se configuran los respaldos automáticos"));
        EXPECT_TRUE(m_dialogs.shown()[0].text.startsWith(QStringLiteral("! ! ! I M P O R T A N T E ¡ ¡ ¡\r\n\r\n")));
        EXPECT_EQ(w.tag(), QStringLiteral("OK"));
    }
    // The missing row is written back as "Falso".
    EXPECT_EQ(
        c.scalar(QStringLiteral("SELECT valor FROM config_veliro.configuracion WHERE descripcion='RESPALDOCONFIG'")),
        QStringLiteral("Falso"));

    // Configured (any case, blanks around it) but the last unattended backup failed; " true" is not trimmed.
    for (const char* ok : {"Falso", " true"}) {
        // RESPALDOCONFIG "  verdadero " counts as configured, so blanks and case are ignored
        // there. For RESPALDOOK, "Falso" and " true" both count as a failed backup, since its
        // value is not trimmed.
        ASSERT_TRUE(c.psql(QStringLiteral("UPDATE config_veliro.configuracion SET valor = '  verdadero ' WHERE "
                                          "descripcion = 'RESPALDOCONFIG';"
                                          "UPDATE config_veliro.configuracion SET valor = '%1' WHERE descripcion = "
                                          "'RESPALDOOK';")
                               .arg(QString::fromLatin1(ok))));
        m_dialogs.clear();
        m_dialogs.answer(MsgResult::Ok);
        FrmIniciarSesion w;
        entrar(w, kJefe.usuario, kJefe.clave);
        ASSERT_EQ(m_dialogs.shown().size(), 1u) << ok;
        EXPECT_TRUE(m_dialogs.shown()[0].text.startsWith(
            QStringLiteral("Se ha detectado que no se estan realizando los respaldos automáticos")))
            << ok;
    }
}

// Each text is classified by its words in English or Spanish, and an empty text gets
// SinDescripcion.
TEST(LoginFailures, ClassifiedByTheirTexts) {
    struct Case {
        const char* text;
        FalloLogin expected;
    };
    const Case cases[] = {
        {"FATAL:  database \"veliro7\" does not exist", FalloLogin::CrearBase},
        {"FATAL:  no existe la base de datos «veliro7»", FalloLogin::CrearBase},
        {"Could not connect to the server; ODBC", FalloLogin::PuertoBloqueado},
        {"connection to server at \"127.0.0.1\", port 1 failed: Connection refused", FalloLogin::PuertoBloqueado},
        {"FATAL:  la autentificación password falló para el usuario «x»", FalloLogin::ClaveIncorrecta},
        {"Error catastrófico", FalloLogin::ErrorCatastrofico},
        {"could not receive data: Connection Reset By Peer", FalloLogin::ErrorCatastrofico},
        {"FATAL:  no pg_hba.conf entry for host", FalloLogin::PgHba},
        {"", FalloLogin::SinDescripcion},
        {"something else", FalloLogin::Otro},
    };
    for (const auto& c : cases) {
        // A fresh counter for each case keeps the driver retry state out of the other cases.
        int counter = 0;
        EXPECT_EQ(clasificarFalloLogin(db::DbError{QString(), 1, QString::fromUtf8(c.text)}, counter), c.expected)
            << c.text;
    }
    int counter = 0;
    const db::DbError driver{QStringLiteral("01000"), 1, QStringLiteral("[unixODBC][Driver Manager]Can't open lib")};
    // The same counter carries over, so the first missing-driver failure asks for a retry and the
    // second reports no driver.
    EXPECT_EQ(clasificarFalloLogin(driver, counter), FalloLogin::ReintentarDriver);
    EXPECT_EQ(clasificarFalloLogin(driver, counter), FalloLogin::SinDriver);
}

// A restore that did not finish leaves its mark: the login says so before anything else and offers to run
// it again through the maintenance window; the mark is the restore's to clear, never the login's.
TEST_F(Login, AnUnfinishedRestoreIsToldAndOfferedAgain) {
    // The mark names an archive in the server's folder, a start time, the user and a number, and
    // it is written again before each case.
    const QString archivo = m_server->carpeta().file(QStringLiteral("respaldos/veliro7_20240301.zip"));
    const MarcaRestauracion marca{archivo, QDateTime(QDate(2024, 3, 1), QTime(9, 30)), kJefe.usuario, 4242};
    struct Caso {
        const char* nombre;
        bool sinCatalogo;    // the staff table is gone (dropped before the restore stopped)
        MsgResult respuesta; // to the question
        QString tag;         // the login's tag afterwards
        int restauraciones;  // times the maintenance window was shown
        std::vector<int> salidas;
        QString despues; // the box after the question, if any
    };
    // Cases with no staff table cover both answers. After "No" the later checks report the missing
    // table and the window stays. After "Yes" the restore that is shown does not bring the table
    // back, so the program ends.
    const Caso casos[] = {
        {"yes", false, MsgResult::Yes, QStringLiteral("OK"), 1, {}, QString()},
        {"no: the database is used as it is", false, MsgResult::No, QStringLiteral("OK"), 0, {}, QString()},
        // As after "No" to the restore of a missing database: the gates and notices still run.
        {"no, and no staff table: the window stays",
         true,
         MsgResult::No,
         QString(),
         0,
         {},
         QStringLiteral("Error de versión de tablas. Actualizar con script\r\nNo existe la tabla de Validaciones de "
                        "Versiones, actualización ultra necesaria")},
        {"yes, and the restore did not bring the staff table back",
         true,
         MsgResult::Yes,
         QString(),
         1,
         {0},
         textoSinCatalogos()},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        if (c.sinCatalogo) {
            ASSERT_TRUE(PgCluster::instance().psql(QStringLiteral("DROP TABLE IF EXISTS catalogos.analistas;")));
        }
        ASSERT_EQ(marcarRestauracion(marca), QString());
        m_dialogs.clear();
        m_salidas.clear();
        m_dialogs.answer(c.respuesta);
        if (!c.despues.isEmpty()) {
            m_dialogs.answer(MsgResult::Ok);
        }
        int restauraciones = 0;
        QString preseleccionado;
        FrmIniciarSesion w;
        // The maintenance window is replaced by a hook that counts its openings and reads the
        // archive the login preselected.
        w.setMostrarRestauracion([&](FrmIniciarSesion& login) {
            ++restauraciones;
            preseleccionado = login.archivoRestauracion();
        });
        entrar(w, kJefe.usuario, kJefe.clave);

        ASSERT_GE(m_dialogs.shown().size(), 1u);
        const auto& pregunta = m_dialogs.shown()[0];
        EXPECT_TRUE(pregunta.text.startsWith(QStringLiteral(
            "La última restauración de la base de datos no terminó (comenzó el 01/03/2024 a las 09:30): la base de "
            "datos puede estar incompleta.")))
            << pregunta.text.toStdString();
        EXPECT_TRUE(pregunta.text.contains(archivo));
        EXPECT_TRUE(pregunta.text.endsWith(QStringLiteral("¿ Desea hacerlo ahora ?")));
        EXPECT_EQ(pregunta.buttons, MsgButtons::YesNo);
        EXPECT_EQ(pregunta.icon, MsgIcon::Warning);
        ASSERT_EQ(m_dialogs.shown().size(), c.despues.isEmpty() ? 1u : 2u)
            << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        if (!c.despues.isEmpty()) {
            EXPECT_EQ(m_dialogs.shown()[1].text, c.despues);
        }
        EXPECT_EQ(restauraciones, c.restauraciones);
        EXPECT_EQ(preseleccionado, c.restauraciones > 0 ? archivo : QString());
        // Once the login is over the preselected archive is cleared again.
        EXPECT_EQ(w.archivoRestauracion(), QString());
        EXPECT_EQ(w.tag(), c.tag);
        EXPECT_EQ(m_salidas, c.salidas);
        // The mark is still there after every answer, since only the restore clears it.
        EXPECT_TRUE(leerMarcaRestauracion().has_value());
    }
    ASSERT_EQ(borrarMarcaRestauracion(), QString());
}

// A restore of another installation (another program folder, another computer) that did not finish left its
// mark on the server: every login is told, an "Administrador" one too, which may read the mark but not write
// it. A file mark of this folder whose restore left no mark on the server (it stopped before changing
// anything, or a complete restore from anywhere cleared the server's since) is not told.
TEST_F(Login, TheServersMarkIsToldToEveryInstallation) {
    // Only a superuser's connection may write the server's mark, so one is opened apart from the
    // login.
    db::Connection superusuario;
    superusuario.setConnectionString(PgCluster::instance().connectionString());
    db::DbError e;
    ASSERT_TRUE(superusuario.open(e)) << e.description.toStdString();
    MarcaRestauracion otra =
        nuevaMarcaRestauracion(QStringLiteral("/srv/respaldos/veliro7_20240301.zip"), kJefe.usuario);
    otra.inicio = QDateTime(QDate(2024, 3, 1), QTime(9, 30));
    otra.equipo = QStringLiteral("otro-servidor");
    otra.carpeta = QStringLiteral("/opt/veliro7/");
    ASSERT_EQ(marcarRestauracionServidor(superusuario, otra), QString());
    {
        m_dialogs.answer(MsgResult::No);
        FrmIniciarSesion w;
        // An Administrador login also reads the server's mark and is told, and after "No" the
        // login goes on.
        entrar(w, kAdmin.usuario, kAdmin.clave);
        ASSERT_EQ(m_dialogs.shown().size(), 1u) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(m_dialogs.shown()[0].text,
                  QStringLiteral("La última restauración de la base de datos no terminó (comenzó el 01/03/2024 a las "
                                 "09:30): la base de datos puede estar incompleta. Archivo de respaldo: "
                                 "/srv/respaldos/veliro7_20240301.zip. Se ejecutó en el equipo otro-servidor, desde "
                                 "la carpeta /opt/veliro7/.\r\n\r\nSe recomienda restaurar nuevamente el respaldo "
                                 "antes de continuar.\r\n            ¿ Desea hacerlo ahora ?"));
        EXPECT_EQ(w.tag(), QStringLiteral("OK"));
    }
    // Not the administrator's to clear.
    EXPECT_NE(borrarMarcaRestauracionServidor(conexionPrincipal()), QString());
    ASSERT_EQ(borrarMarcaRestauracionServidor(superusuario), QString());

    // A file mark of this folder with no mark on the server is not told, and the login leaves the
    // file mark in place.
    ASSERT_EQ(marcarRestauracion(nuevaMarcaRestauracion(QStringLiteral("/srv/r.zip"), kJefe.usuario)), QString());
    {
        m_dialogs.clear();
        FrmIniciarSesion w;
        entrar(w, kJefe.usuario, kJefe.clave);
        EXPECT_TRUE(m_dialogs.shown().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(w.tag(), QStringLiteral("OK"));
    }
    EXPECT_TRUE(leerMarcaRestauracion().has_value());
    ASSERT_EQ(borrarMarcaRestauracion(), QString());
}

// The console's own login: "Sí" opens the maintenance window on its restore, with the archive of the
// unfinished restore in the box.
TEST_F(Login, TheMaintenanceWindowOpensOnTheRestoreWithTheArchive) {
    const QString archivo = m_server->carpeta().file(QStringLiteral("veliro7_20240301.zip"));
    ASSERT_EQ(marcarRestauracion(MarcaRestauracion{archivo, QDateTime::currentDateTime(), kJefe.usuario, 1}),
              QString());
    m_dialogs.answer(MsgResult::Yes);
    QString ruta;
    int pestana = -1;
    // The login is opened modally by the console, and the maintenance window then opens modally
    // from within the login's click, so the handlers nest.
    alAbrirModal([&](QWidget* m) {
        auto* login = qobject_cast<FrmIniciarSesion*>(m);
        ASSERT_NE(login, nullptr);
        llenar(*login, kJefe.usuario, kJefe.clave);
        alAbrirModal([&](QWidget* base) {
            EXPECT_EQ(base->objectName(), QStringLiteral("FrmBase"));
            ruta = base->findChild<QLineEdit*>(QStringLiteral("TxtRutaRespaldo"))->text();
            pestana = base->findChild<QTabBar*>(QStringLiteral("TabAdmin"))->currentIndex();
            base->close();
        });
        click(*login, "BtnAceptar");
    });
    // predeterminadas().login runs the console's real login path, which opens the maintenance
    // window on "Sí".
    EXPECT_EQ(VentanasConsola::predeterminadas().login(nullptr), QStringLiteral("OK"));
    EXPECT_EQ(ruta, archivo);
    // The maintenance window opens on its restore tab, with the unfinished restore's archive in
    // the path box.
    EXPECT_EQ(pestana, 2);
    EXPECT_EQ(m_dialogs.shown().size(), 1u) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(borrarMarcaRestauracion(), QString());
}

// Typed and confirmed from the keyboard alone; Enter presses the button that has the focus.
TEST_F(Login, TheKeyboardAloneLogsInAndEnterPressesTheFocusedButton) {
    {
        FrmIniciarSesion w;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        ASSERT_EQ(QApplication::focusWidget(), w.findChild<QLineEdit*>(QStringLiteral("TxtUsuario")));
        const QString puerto = QString::number(PgCluster::instance().port());
        // Tab moves in the order user, password, server and port.
        for (const QString& texto : {kAdmin.usuario, kAdmin.clave, QStringLiteral("127.0.0.1"), puerto}) {
            QTest::keyClicks(QApplication::focusWidget(), texto);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        // The port takes digits only; Enter in a box runs the login.
        auto* caja = w.findChild<QLineEdit*>(QStringLiteral("TxtPuerto"));
        // A letter typed into the port box is dropped.
        QTest::keyClicks(caja, QStringLiteral("x"));
        EXPECT_EQ(caja->text(), puerto);
        QTest::keyClick(caja, Qt::Key_Return);
        EXPECT_TRUE(m_dialogs.shown().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(w.tag(), QStringLiteral("OK"));
        EXPECT_EQ(sesion().TipoUsuario, QStringLiteral("administrador"));
    }
    FrmIniciarSesion w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    auto* cancelar = w.findChild<MyButton*>(QStringLiteral("BtnCancelar"));
    // A second window checks that Return acts on the focused button, here Cancel, which rejects
    // the dialog and leaves the tag empty.
    cancelar->setFocus();
    QTest::keyClick(cancelar, Qt::Key_Return);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.result(), int(QDialog::Rejected));
    EXPECT_EQ(w.tag(), QString());
}

// With the last session's user filled in, the window opens in the password box: the password typed there
// and Enter log in, and the user box keeps the name.
TEST_F(Login, WithTheLastUserInPlaceThePasswordIsTypedWhereTheFocusIs) {
    {
        // The first login writes the session file with the administrator's name, which the next
        // window then restores.
        FrmIniciarSesion w;
        entrar(w, kAdmin.usuario, kAdmin.clave);
        ASSERT_EQ(w.tag(), QStringLiteral("OK"));
    }
    FrmIniciarSesion w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    auto* usuario = w.findChild<QLineEdit*>(QStringLiteral("TxtUsuario"));
    auto* clave = w.findChild<QLineEdit*>(QStringLiteral("TxtPassword"));
    ASSERT_EQ(usuario->text(), kAdmin.usuario);
    // With the user already filled in, focus starts in the password box.
    ASSERT_EQ(QApplication::focusWidget(), clave);
    QTest::keyClicks(QApplication::focusWidget(), kAdmin.clave);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(m_dialogs.shown().empty()) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(usuario->text(), kAdmin.usuario);
    EXPECT_EQ(clave->text(), kAdmin.clave);
    EXPECT_EQ(w.tag(), QStringLiteral("OK"));
    EXPECT_EQ(sesion().UsuarioBD, kAdmin.usuario);
}

// The login's statements run off the window's thread under the interactive limits: behind another
// session that holds the configuration the window keeps running (a 10 ms timer keeps firing), and
// the wait ends with the notice that the row could not be written.
TEST_F(Login, ALockedConfigurationEndsWithinItsLimitWhileTheWindowRuns) {
    PgCluster& pg = PgCluster::instance();
    ASSERT_TRUE(
        pg.psql(QStringLiteral("DELETE FROM config_veliro.configuracion WHERE descripcion = 'RESPALDOCONFIG';")));
    // The other client holds the lock far beyond both limits (its session is ended once the login is over).
    process::Command otro = pg.comandoPsql(QStringLiteral("BEGIN; SELECT pg_advisory_xact_lock(hashtext('config_veliro."
                                                          "configuracion')); SELECT pg_sleep(120); COMMIT;"));
    otro.environment.insert(QStringLiteral("PGAPPNAME"), QStringLiteral("v7-ocupada"));
    std::thread cliente([&] { (void)process::run(otro); });
    // The login starts only once the lock has been granted.
    ASSERT_TRUE(esperarHasta([&] {
        return pg.scalar(QStringLiteral("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND granted")) ==
               QLatin1String("1");
    }));

    // Two boxes follow: the failed write of the row, then the notice that backups are not
    // configured.
    m_dialogs.answer(MsgResult::Ok).answer(MsgResult::Ok);
    FrmIniciarSesion w;
    // Pausas keeps a short timer on the window's thread and records whether each firing was
    // served, along with its clock's shortest and longest waits.
    Pausas pausas(true);
    entrar(w, kJefe.usuario, kJefe.clave);
    const qint64 corto = pausas.reloj().corto();
    const qint64 largo = pausas.reloj().largo();
    pausas.detener();
    EXPECT_TRUE(pg.psql(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                       "application_name = 'v7-ocupada'")));
    cliente.join();
    // The lock limit ended the wait, not the statement limit: the bound lies halfway between them, so a
    // loaded machine has seconds of margin on either side.
    EXPECT_LT(corto, (kPlazosInteractivos.bloqueoMs + kPlazosInteractivos.sentenciaMs) / 2);
    EXPECT_GE(largo, kPlazosInteractivos.bloqueoMs);
    // A statement on the window's thread would stop the timer for the whole 5 s lock wait.
    EXPECT_TRUE(pausas.siempreAtendio()) << pausas.informe();
    EXPECT_EQ(w.tag(), QStringLiteral("OK"));
    ASSERT_EQ(m_dialogs.texts().size(), 2) << m_dialogs.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(m_dialogs.texts()[0], QStringLiteral("No se logró grabar la variable de configuración RESPALDOCONFIG"));
    EXPECT_EQ(m_dialogs.shown()[1].title, QStringLiteral("IMPORTANTE: aún no se configuran los respaldos automáticos"));
    // Nothing half done, and the limits do not outlive the login.
    EXPECT_EQ(pg.scalar(QStringLiteral("SELECT count(*) FROM config_veliro.configuracion WHERE descripcion = "
                                       "'RESPALDOCONFIG'")),
              QStringLiteral("0"));
    int total = 0;
    QString err;
    // The main connection's lock_timeout is back to 0, so the interactive limits applied only
    // during the login.
    auto rs = ExecuteSQLrs(QStringLiteral("SHOW lock_timeout"), total, err);
    ASSERT_TRUE(rs) << err.toStdString();
    EXPECT_EQ(rs->text(0), QStringLiteral("0"));
}

} // namespace
