/*
 * Checks the maintenance layer in two ways: some tests give the checksum reader and the roles-file
 * filter plain text, and the fixture tests log in to a prepared PostgreSQL cluster to drive
 * sequence raising, the ODBC reconnect, compaction through FrmBase, and the time zone window and
 * store. The fixture tests share the PgCluster singleton and the global session(), so a test that
 * stops the server or edits session values relies on TearDown restarting the cluster and on the
 * next SetUp building a new ServidorPreparado. ScriptedDialogs answers message boxes in the order
 * the answers were queued and records each box shown, which is how each window's prompts are
 * checked.
 */
#include "core/cifrado.h"
#include "core/session.h"
#include "core/verificador_scram.h"
#include "maintenance/FrmBase.h"
#include "maintenance/FrmConfigRegional.h"
#include "maintenance/mantenimiento.h"
#include "maintenance/restauracion.h"
#include "maintenance/restauracion_roles.h"
#include "maintenance/zona_horaria.h"
#include "platform/keystore.h"
#include "platform/widgets_ui.h"
#include "tests/maintenance/archivo_respaldo.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/v7_fixture.h"
#include "tests/support/ventanas.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTabBar>
#include <QTimer>

#include <gtest/gtest.h>

using namespace v7;
using namespace v7::test;

namespace {

// Each fixture test gets a new ServidorPreparado and a logged-in session whose database is marked
// valid, so the maintenance calls run against a live connection.
class Mantenimiento : public ::testing::Test {
protected:
    void SetUp() override {
        m_server = std::make_unique<ServidorPreparado>();
        // An ASSERT in SetUp stops the test before its body runs, so no test body runs without a
        // session.
        ASSERT_TRUE(m_server->iniciarSesion());
        sesion().BaseDatosValida = true;
    }
    // The cluster is restarted before the server object is dropped. CompactionThroughTheWindow
    // stops the server in one case, and if an assertion fails there, its own restart at the end
    // never runs.
    void TearDown() override {
        auto& c = PgCluster::instance();
        if (!c.isRunning()) {
            c.start();
        }
        m_server.reset();
    }
    std::unique_ptr<ServidorPreparado> m_server;
};

TEST(Lectores, ChecksumLinesAndTheirKey) {
    // Builds a checksum file in memory: each line is encrypted with key A or the other key,
    // converted to Latin-1 and ended with CRLF, the layout leerChecksum is expected to read.
    auto archivo = [](bool claveA, const QStringList& lineas) {
        QByteArray b;
        for (const QString& l : lineas) {
            b += cifrarConClave(l, claveA).toLatin1() + "\r\n";
        }
        return b;
    };
    // Three "table#count" lines, then the date line, then the engine line; only the first three
    // count as tables.
    const QStringList lineas = {"catalogos.usuarios#1520", "prestamo.devoluciones#0", "prestamo.multas#7",
                                "2018-09-07 10:11:12", "POSTGRESQL 9.0.4"};
    // Both keys must be read, and the result reports which key opened the file through claveA.
    for (const bool claveA : {false, true}) {
        const auto c = leerChecksum(archivo(claveA, lineas));
        ASSERT_TRUE(c.has_value());
        EXPECT_EQ(c->claveA, claveA);
        ASSERT_EQ(c->tablas.size(), 3);
        EXPECT_EQ(c->tablas[0].tabla, QStringLiteral("catalogos.usuarios"));
        EXPECT_EQ(c->tablas[0].registros, 1520);
        EXPECT_EQ(c->fecha, QStringLiteral("2018-09-07 10:11:12"));
        EXPECT_EQ(c->motor, QStringLiteral("POSTGRESQL 9.0.4"));
    }
    // No engine line: the old engine. LF line ends are read too.
    const auto sinMotor = leerChecksum(archivo(false, lineas.mid(0, 4)).replace("\r\n", "\n"));
    ASSERT_TRUE(sinMotor.has_value());
    // When the engine line is missing, the reader fills in the older engine's name.
    EXPECT_EQ(sinMotor->motor, QStringLiteral("POSTGRESQL 8"));

    // Every labelled input must give no value; the label is printed when one of them is accepted.
    const std::pair<const char*, QByteArray> malos[] = {
        {"empty", QByteArray()},
        {"plain text", "catalogos.usuarios#3\r\n"},
        {"odd hex", "ABC\r\n"},
        {"first line not a table", archivo(false, {"2018-09-07 10:11:12", "catalogos.usuarios#3"})},
        {"count not whole", archivo(false, {"catalogos.usuarios#3.5"})},
        {"name that is SQL", archivo(false, {"catalogos.usuarios x; DROP TABLE y#3"})},
    };
    for (const auto& [nombre, datos] : malos) {
        EXPECT_FALSE(leerChecksum(datos).has_value()) << nombre;
    }
}

// pg_dumpall's own file: the staff, the groups and what the dump names are made, as the kit writes the
// statements; what exists, what is protected and what nothing needs is left, and what is none of pg_dumpall's
// shapes for roles is refused and named by its line.
TEST(Lectores, RolesFileKeepsOnlyTheStaff) {
    // A fixed salt makes the verifier the same on every run, so the expected output can hold the
    // very string the input holds.
    const QString verificador = verificadorScram(QByteArrayLiteral("clave"), QByteArrayLiteral("sal-fija-de-16b!"));
    const QString volcado =
        QStringLiteral("\\restrict abc\n"
                       "SET default_transaction_read_only = off;\n"
                       "SET standard_conforming_strings = on;\n"
                       "CREATE ROLE \"O'Brien\";\n"
                       "ALTER ROLE \"O'Brien\" WITH NOSUPERUSER LOGIN PASSWORD '%1';\n"
                       "CREATE ROLE \"Con \"\"comillas\"\"\";\n"
                       "ALTER ROLE \"Con \"\"comillas\"\"\" WITH LOGIN;\n"
                       "CREATE ROLE jefe;\n"
                       "ALTER ROLE jefe WITH SUPERUSER LOGIN PASSWORD 'md5viejo';\n"
                       "CREATE ROLE otra_app;\n"
                       "ALTER ROLE otra_app WITH LOGIN PASSWORD 'md5otra';\n"
                       "COMMENT ON ROLE otra_app IS 'otra';\n"
                       "CREATE ROLE postgres;\n"
                       "ALTER ROLE postgres WITH SUPERUSER LOGIN PASSWORD 'md5pg';\n"
                       "CREATE ROLE pg_raro;\n"
                       "CREATE ROLE v7_admin;\n"
                       "ALTER ROLE v7_admin WITH NOLOGIN;\n"
                       "CREATE ROLE v7_super;\n"
                       "ALTER ROLE v7_super WITH SUPERUSER NOLOGIN;\n"
                       "ALTER ROLE \"O'Brien\" SET search_path TO 'a';\n"
                       "CREATE TABLESPACE t OWNER postgres LOCATION '/x';\n"
                       "GRANT v7_admin TO \"O'Brien\" GRANTED BY postgres;\n"
                       "GRANT v7_super TO \"Con \"\"comillas\"\"\" WITH ADMIN OPTION GRANTED BY postgres;\n"
                       "GRANT v7_super TO jefe GRANTED BY postgres;\n"
                       "GRANT v7_super TO pg_raro GRANTED BY postgres;\n"
                       "GRANT otro_grupo TO otra_app GRANTED BY postgres;\n"
                       "\\unrestrict abc\n")
            .arg(verificador);
    // Doubled quotes inside a quoted identifier become single quotes in the role name.
    EXPECT_EQ(nombreDeIdentificador(QStringLiteral("\"Con \"\"comillas\"\"\"")), QStringLiteral("Con \"comillas\""));
    // jefe is the session's login and postgres the bootstrap superuser; v7_admin exists here already.
    RolesFiltrados d;
    // jefe and postgres are passed as logins to leave out, v7_admin as a role that already exists,
    // and the fourth list is empty.
    const QString f = filtrarRoles(volcado, {QStringLiteral("jefe"), QStringLiteral("postgres")},
                                   {QStringLiteral("v7_admin")}, {}, &d);
    // In the output every identifier is quoted again and GRANTED BY is dropped. v7_admin keeps
    // only its ALTER, because it already exists. The omitted logins, otra_app with its COMMENT,
    // and the grant to jefe are gone without a refusal.
    EXPECT_EQ(f, QStringLiteral("SET default_transaction_read_only = off;\n"
                                "SET standard_conforming_strings = on;\n"
                                "CREATE ROLE \"O'Brien\";\n"
                                "ALTER ROLE \"O'Brien\" WITH NOSUPERUSER LOGIN PASSWORD '%1';\n"
                                "CREATE ROLE \"Con \"\"comillas\"\"\";\n"
                                "ALTER ROLE \"Con \"\"comillas\"\"\" WITH LOGIN;\n"
                                "ALTER ROLE \"v7_admin\" WITH NOLOGIN;\n"
                                "CREATE ROLE \"v7_super\";\n"
                                "ALTER ROLE \"v7_super\" WITH SUPERUSER NOLOGIN;\n"
                                "ALTER ROLE \"O'Brien\" SET \"search_path\" TO 'a';\n"
                                "GRANT \"v7_admin\" TO \"O'Brien\";\n"
                                "GRANT \"v7_super\" TO \"Con \"\"comillas\"\"\" WITH ADMIN OPTION;\n")
                     .arg(verificador));
    EXPECT_EQ(d.lineas, (QVector<int>{2, 3, 4, 5, 6, 7, 17, 18, 19, 20, 22, 23}));
    EXPECT_EQ(d.omitidos, (QStringList{QStringLiteral("jefe"), QStringLiteral("postgres")}));
    EXPECT_EQ(d.sinUso, QStringList{QStringLiteral("otra_app")});
    // Only the quoted login that is granted v7_super is listed; jefe also gets v7_super, but jefe
    // is omitted.
    EXPECT_EQ(d.superusuarios, QStringList{QStringLiteral("Con \"comillas\"")});
    QStringList lineas;
    for (const QString& r : d.rechazadas) {
        lineas << r.section(QLatin1Char(':'), 0, 0);
    }
    // The refused lines are 15, 21, 25 and 26. Each refusal starts with "Línea N", so splitting at
    // the first colon keeps just that prefix.
    EXPECT_EQ(lineas, (QStringList{QStringLiteral("Línea 15"), QStringLiteral("Línea 21"), QStringLiteral("Línea 25"),
                                   QStringLiteral("Línea 26")}));
    // A refusal gives the statement as written, then CRLF and an indented reason.
    EXPECT_EQ(d.rechazadas.value(1), QStringLiteral("Línea 21: CREATE TABLESPACE t OWNER postgres LOCATION '/x';\r\n"
                                                    "     No se ejecutó: no es una de las sentencias que pg_dumpall "
                                                    "escribe para los roles."));
    // A grant of a role that the file never creates is refused, and the role is named in the
    // refusal.
    EXPECT_TRUE(d.rechazadas.value(3).endsWith(QStringLiteral("el archivo no crea el rol otro_grupo.")));
}

// Each statement of a roles file is judged whole: a literal is a value whatever it holds, and nothing but
// pg_dumpall's shapes is sent. A staff login of the three lower groups gets nothing beyond its group.
TEST(Lectores, RolesFileStatementsAreJudgedWhole) {
    const QString base = QStringLiteral("SET standard_conforming_strings = on;\n"
                                        "CREATE ROLE ana;\n"
                                        "ALTER ROLE ana WITH NOSUPERUSER INHERIT LOGIN PASSWORD 'md5%1';\n"
                                        "CREATE ROLE otra_app;\n"
                                        "ALTER ROLE otra_app WITH NOSUPERUSER LOGIN;\n"
                                        "CREATE ROLE v7_usuario2;\n"
                                        "ALTER ROLE v7_usuario2 WITH NOSUPERUSER NOLOGIN;\n"
                                        "%2"
                                        "GRANT v7_usuario2 TO ana GRANTED BY postgres;\n")
                             .arg(QString(32, QLatin1Char('0')));
    struct Caso {
        const char* nombre;
        const char* sentencias; // inserted before the memberships
        const char* rechazo;    // what the refusal says (with the statement's line), or nothing refused
        const char* enviada;    // a statement sent as it is, or none
        const char* quitado;    // what a staff login was not given, or nothing
    };
    const Caso casos[] = {
        {"a setting over three lines",
         "ALTER ROLE ana SET application_name TO 'y\nALTER ROLE ana WITH SUPERUSER;\n';\n", "",
         "ALTER ROLE \"ana\" SET \"application_name\" TO E'y\\x0aALTER ROLE ana WITH SUPERUSER;\\x0a';", ""},
        {"a setting whose quotes close a statement",
         "ALTER ROLE otra_app SET application_name TO 'x''; ALTER ROLE v7_admin WITH NOLOGIN; ALTER ROLE otra_app "
         "WITH SUPERUSER; --';\n",
         "",
         "ALTER ROLE \"otra_app\" SET \"application_name\" TO 'x''; ALTER ROLE v7_admin WITH NOLOGIN; ALTER ROLE "
         "otra_app WITH SUPERUSER; --';",
         ""},
        {"a value ending in a backslash", "ALTER ROLE ana SET application_name TO 'C:\\';\n", "",
         "ALTER ROLE \"ana\" SET \"application_name\" TO E'C:\\\\';", ""},
        {"a second statement after the semicolon",
         "ALTER ROLE ana SET work_mem TO '1MB'; COPY (SELECT 1) TO PROGRAM 'touch /tmp/x';\n",
         "Línea 8: COPY (SELECT 1) TO PROGRAM 'touch /tmp/x';\r\n     No se ejecutó: no es una",
         "ALTER ROLE \"ana\" SET \"work_mem\" TO '1MB';", ""},
        {"a psql meta-command", "\\! touch /tmp/x\n",
         "Línea 8: \\! touch /tmp/x\r\n     No se ejecutó: es una "
         "instrucción de psql.",
         "", ""},
        {"a DO block", "DO $$BEGIN EXECUTE 'ALTER ROLE ana SUPERUSER'; END$$;\n", "Línea 8: DO $$BEGIN", "", ""},
        {"a second attribute statement for a staff login", "ALTER ROLE ana WITH SUPERUSER;\n",
         "No se ejecutó: es una segunda sentencia de atributos para el rol ana.", "", ""},
        {"attributes for a role the file does not make", "ALTER ROLE postgres2 WITH SUPERUSER;\n",
         "No se ejecutó: no sigue a la sentencia CREATE ROLE del rol postgres2.", "", ""},
        {"a new login of the lowest group made superuser",
         "CREATE ROLE puerta2;\nALTER ROLE puerta2 WITH SUPERUSER LOGIN;\nGRANT v7_usuario2 TO puerta2;\n", "",
         "ALTER ROLE \"puerta2\" WITH NOSUPERUSER LOGIN;", "puerta2: SUPERUSER"},
        {"a server role for a staff login", "GRANT pg_execute_server_program TO ana;\n",
         "un usuario analista de los grupos Administrador, Nivel1 y Nivel2 no recibe del respaldo el rol "
         "pg_execute_server_program.",
         "", ""},
        {"the superusers' group for a staff login", "GRANT v7_super TO ana;\n",
         "no recibe del respaldo el rol v7_super.", "", ""},
        {"the group's admin option", "GRANT v7_usuario2 TO ana WITH ADMIN OPTION;\n", "",
         "GRANT \"v7_usuario2\" TO \"ana\";", "ana: ADMIN OPTION del grupo v7_usuario2"},
        {"a group made superuser", "ALTER ROLE v7_admin WITH SUPERUSER BYPASSRLS;\n", "",
         "ALTER ROLE \"v7_admin\" WITH NOSUPERUSER NOBYPASSRLS;", "v7_admin: SUPERUSER, BYPASSRLS"},
        {"a group made a member", "GRANT otra_app TO v7_usuario2;\n",
         "un grupo del sistema no se hace miembro de otro rol.", "", ""},
        {"a quote escaped where the file turns standard_conforming_strings off",
         "SET standard_conforming_strings = off;\nALTER ROLE ana SET application_name TO 'a\\'; ALTER ROLE ana WITH "
         "SUPERUSER; --';\n",
         "", "ALTER ROLE \"ana\" SET \"application_name\" TO 'a''; ALTER ROLE ana WITH SUPERUSER; --';", ""},
        {"an older pg_dumpall's search_path", "ALTER ROLE ana SET search_path TO \"$user\", public;\n", "",
         "ALTER ROLE \"ana\" SET \"search_path\" TO \"$user\", public;", ""},
        {"a password in clear",
         "CREATE ROLE beto;\nALTER ROLE beto WITH LOGIN PASSWORD 'secreta';\n"
         "GRANT v7_usuario2 TO beto;\n",
         "", "", ""},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nombre);
        RolesFiltrados d;
        // postgres is omitted, v7_usuario2 and v7_admin already exist, and otra_app is in the
        // fourth list. v7_admin is never created in the file, so an ALTER for it is accepted only
        // because it exists.
        const QString f =
            filtrarRoles(base.arg(QString::fromUtf8(k.sentencias)), {QStringLiteral("postgres")},
                         {QStringLiteral("v7_usuario2"), QStringLiteral("v7_admin")}, {QStringLiteral("otra_app")}, &d);
        const QString rechazos = d.rechazadas.join(QLatin1Char('|'));
        // Refusals must be empty exactly when the case expects none. contains() with an empty
        // string is always true, so the next two checks only bite when the case gives text.
        EXPECT_EQ(rechazos.isEmpty(), QByteArray(k.rechazo).isEmpty()) << rechazos.toStdString();
        EXPECT_TRUE(rechazos.contains(QString::fromUtf8(k.rechazo))) << rechazos.toStdString();
        EXPECT_TRUE(f.contains(QString::fromUtf8(k.enviada))) << f.toStdString();
        // Removed attributes must match exactly, so an empty case means nothing was taken from any
        // role.
        EXPECT_EQ(d.quitados.join(QLatin1Char('|')), QString::fromUtf8(k.quitado));
        // Whatever the file holds, what is sent is one statement a line of the four kinds, and no staff login
        // is made superuser.
        for (const QString& l : f.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            EXPECT_TRUE(l.startsWith(QStringLiteral("SET ")) || l.startsWith(QStringLiteral("CREATE ROLE ")) ||
                        l.startsWith(QStringLiteral("ALTER ROLE ")) || l.startsWith(QStringLiteral("GRANT ")))
                << l.toStdString();
            // \b keeps NOSUPERUSER from matching, because there is no word boundary between O and
            // S; only a granted SUPERUSER fails.
            EXPECT_FALSE(
                l.contains(QRegularExpression(QStringLiteral("^ALTER ROLE \"[^\"]*\" WITH .*\\bSUPERUSER\\b"))))
                << l.toStdString();
            // A cleartext password in the file must never reach the output, even though its case
            // expects no refusal.
            EXPECT_FALSE(l.contains(QStringLiteral("secreta"))) << l.toStdString();
        }
        // The base grant of v7_usuario2 to ana is sent once. Only the admin-option case has a sent
        // statement that starts with G: that grant is sent without the option, so the same line
        // appears a second time.
        EXPECT_EQ(f.count(QStringLiteral("GRANT \"v7_usuario2\" TO \"ana\";")), 1 + (k.enviada[0] == 'G'));
    }
}

// Sequences are raised to their column's highest value and never moved back, whatever their names.
TEST_F(Mantenimiento, SequencesAreOnlyRaised) {
    auto& c = PgCluster::instance();
    // The setup covers four cases. A quoted schema and table with id 41 should give 42.
    // adquis.pedidos' sequence is set to 500 while its highest id is 7, so it should give 501,
    // showing the sequence is never lowered. otro_nombre feeds ajena through a default, not
    // through its name, and 90 should give 91. Finally, sin_dependencia's default passes its
    // sequence as text.
    ASSERT_TRUE(c.psql(QStringLiteral(
        "CREATE SCHEMA \"Mi Esquema\"; CREATE TABLE \"Mi Esquema\".\"Tabla Rara\" (\"Id\" serial, t text);"
        "INSERT INTO \"Mi Esquema\".\"Tabla Rara\" (\"Id\", t) VALUES (41, 'a');"
        "INSERT INTO adquis.pedidos (idpedido, titulo) VALUES (7, 'x');"
        "SELECT setval('adquis.pedidos_idpedido_seq', 500);"
        "CREATE SEQUENCE prestamo.otro_nombre; SELECT setval('prestamo.otro_nombre', 3);"
        "CREATE TABLE prestamo.ajena (id integer DEFAULT nextval('prestamo.otro_nombre'), t text);"
        "INSERT INTO prestamo.ajena (id) VALUES (90);"
        "CREATE SEQUENCE public.por_texto;"
        "CREATE TABLE public.sin_dependencia (id bigint DEFAULT nextval('public.por_texto'::text));")));
    const QStringList fallas = ActualizarSecuenciasVELIRO();
    // The only reported failure is for the table whose default calls nextval on a text value; the
    // message names a sequence built from the table and column names.
    EXPECT_EQ(fallas, QStringList{QStringLiteral("No se logro actualizar la secuencia public.sin_dependencia_id_seq")});
    // nextval uses up a value, so each sequence is read only once below.
    auto siguiente = [&](const QString& seq) {
        return c.scalar(QStringLiteral("SELECT nextval(%1)").arg(QStringLiteral("'") + seq + QStringLiteral("'")));
    };
    EXPECT_EQ(siguiente(QStringLiteral("\"Mi Esquema\".\"Tabla Rara_Id_seq\"")), QStringLiteral("42"));
    EXPECT_EQ(siguiente(QStringLiteral("adquis.pedidos_idpedido_seq")), QStringLiteral("501"));
    EXPECT_EQ(siguiente(QStringLiteral("prestamo.otro_nombre")), QStringLiteral("91"));
    // A table with no rows leaves its sequence at the first value.
    EXPECT_EQ(siguiente(QStringLiteral("catalogos.usuarios_idusuario_seq")), QStringLiteral("1")); // empty table
    EXPECT_EQ(siguiente(QStringLiteral("catalogos.analistas_idanalista_seq")), QStringLiteral("4"));
}

TEST_F(Mantenimiento, ConectarODBCReopensWithTheTypedValues) {
    // The password is wrapped in braces, and each "}" inside it is doubled, so "a}b;c" becomes
    // "{a}}b;c}" and its ";" does not end the attribute.
    EXPECT_EQ(cadenaConectarODBC(QStringLiteral("h"), 5432, QStringLiteral("u"), QStringLiteral("a}b;c")),
              QStringLiteral("DRIVER={PostgreSQL Unicode};SERVER=h;PORT=5432;DATABASE=veliro7;UID=u;PWD={a}}b;c}"));
    // jefe's password holds "}", ";" and a quote.
    sesion().ConexionPrincipal->close();
    bool exito = false;
    ConectarODBC(exito);
    EXPECT_TRUE(exito);
    EXPECT_TRUE(sesion().ConexionPrincipal && sesion().ConexionPrincipal->isOpen());
    bool ok = false;
    EjecutarSentencia(QStringLiteral("SELECT 1"), ok);
    EXPECT_TRUE(ok);
    // EjecutarSentencia reports a failed statement through ok instead of stopping the test.
    EjecutarSentencia(QStringLiteral("SELECT * FROM no_existe"), ok);
    EXPECT_FALSE(ok);
    // During the login's offer to restore the typed copies are not there yet: the session's values serve.
    sesion().ServidorConexion.clear();
    sesion().PuertoConexion.clear();
    sesion().UsuarioConexion.clear();
    sesion().ClaveConexion.clear();
    ConectarODBC(exito);
    EXPECT_TRUE(exito);
    // With the typed copies cleared, a wrong ClaveBD makes the connection fail, which shows the
    // session's password is the one used.
    sesion().ClaveBD = QStringLiteral("mala");
    ConectarODBC(exito);
    EXPECT_FALSE(exito);
}

TEST_F(Mantenimiento, CompactionThroughTheWindow) {
    auto& c = PgCluster::instance();
    ScriptedDialogs dialogs;
    FrmBase w;
    w.show();
    EXPECT_FALSE(hijo<QLabel>(w, "EtCompacta")->isVisible());
    // A reindex gives the index a new filenode, so comparing filenodes shows whether compaction
    // reindexed.
    const QString antes = c.scalar(QStringLiteral("SELECT pg_relation_filenode('catalogos.analistas_pkey')"));

    struct Caso {
        const char* nombre;
        std::function<void()> preparar;
        QString mensaje; // its beginning
        MsgIcon icono;
        bool reindexado;
    };
    // The cases run in order and share state. The wrong password set in the second case is still
    // in place in the third. The server is stopped last, and it is started again after the loop.
    const Caso casos[] = {
        {"success", [] {}, QStringLiteral("El mantenimiento se ha realizado satisfactoriamente"), MsgIcon::Information,
         true},
        {"vacuumdb cannot connect", [] { sesion().ClaveBD = QStringLiteral("mala"); },
         QStringLiteral("No se logró compactar la base de datos (vacuumdb terminó con el código 1):"),
         MsgIcon::Critical, false},
        {"server stopped", [&] { ASSERT_TRUE(c.stop()); },
         QStringLiteral("Al parecer el servidor no está en ejecución, verifique lo anterior e inténtelo nuevamente"),
         MsgIcon::Critical, false},
    };
    QString filenode = antes;
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nombre);
        k.preparar();
        dialogs.clear();
        // One Ok is queued because each path is expected to show exactly one message box.
        dialogs.answer(MsgResult::Ok);
        // Muestreo watches the window while the click runs; the blocking check is made only on the
        // success path.
        Muestreo muestreo(w);
        click(w, "BtnCompactar");
        muestreo.detener();
        ASSERT_EQ(dialogs.shown().size(), 1u) << dialogs.texts().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(dialogs.shown()[0].text.startsWith(k.mensaje)) << dialogs.shown()[0].text.toStdString();
        EXPECT_EQ(dialogs.shown()[0].icon, k.icono);
        if (k.icono == MsgIcon::Information) {
            EXPECT_TRUE(muestreo.siempreBloqueada());
        }
        // Every way out gives the window back with the label and the bar hidden, and leaves no file.
        EXPECT_TRUE(hijo<QWidget>(w, "BtnCompactar")->isEnabled());
        EXPECT_TRUE(hijo<QWidget>(w, "BtnSalir")->isEnabled());
        EXPECT_TRUE(hijo<QWidget>(w, "TabAdmin")->isEnabled());
        EXPECT_FALSE(hijo<QLabel>(w, "EtCompacta")->isVisible());
        EXPECT_FALSE(hijo<QProgressBar>(w, "ProgBarr")->isVisible());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        // Neither the batch file nor the Mantenimiento* files may stay in the temporary folder on
        // any path.
        EXPECT_TRUE(QDir(sesion().RutaTemporal)
                        .entryList({QStringLiteral("v7.Compact.bat"), QStringLiteral("Mantenimiento*")}, QDir::Files)
                        .isEmpty());
        // With the server stopped, no filenode can be read. Otherwise the filenode must change
        // only when the case reindexes, and the value carries over to the next case.
        if (c.isRunning()) {
            const QString ahora = c.scalar(QStringLiteral("SELECT pg_relation_filenode('catalogos.analistas_pkey')"));
            EXPECT_EQ(ahora != filenode, k.reindexado);
            filenode = ahora;
        }
    }
    ASSERT_TRUE(c.start());
}

// The zone window: sorted American zones, the first selected; confirmed once; the close box asks while no
// zone is held; with no zone to choose there is nothing to confirm.
TEST_F(Mantenimiento, TimeZoneWindow) {
    ScriptedDialogs dialogs;
    FrmBase base;
    {
        // The window is built on base, and the chosen zone is written back to base.
        FrmConfigRegional w(base);
        EXPECT_EQ(w.windowTitle(), QStringLiteral("Seleccione el uso/horario"));
        auto* lista = hijo<QComboBox>(w, "CmbConfigRegional");
        // More than 50 entries shows the list was filled from the server, sorted and with the
        // first entry selected.
        ASSERT_GT(lista->count(), 50);
        EXPECT_EQ(lista->currentIndex(), 0);
        QStringList zonas;
        for (int i = 0; i < lista->count(); ++i) {
            zonas << lista->itemText(i);
        }
        QStringList ordenadas = zonas;
        std::sort(ordenadas.begin(), ordenadas.end());
        EXPECT_EQ(zonas, ordenadas);
        EXPECT_TRUE(zonas.contains(QStringLiteral("America/Mexico_City")));
        w.show();
        // The close box: No keeps it open, Yes takes the selected zone.
        dialogs.answer(MsgResult::No).answer(MsgResult::Yes);
        lista->setCurrentIndex(lista->findText(QStringLiteral("America/Lima")));
        w.close();
        EXPECT_TRUE(w.isVisible());
        EXPECT_TRUE(base.zonaHoraria().isEmpty());
        w.close();
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(base.zonaHoraria(), QStringLiteral("America/Lima"));
        // Only the first question is checked word for word; both close attempts asked.
        EXPECT_EQ(dialogs.shown().size(), 2u);
        EXPECT_EQ(dialogs.shown()[0].text,
                  QStringLiteral("La opción seleccionada es: America/Lima\r\n¿ Desea continuar ?"));
        EXPECT_EQ(dialogs.shown()[0].buttons, MsgButtons::YesNo);
    }
    {
        // Aceptar asks once; the zone it sets closes the window without a second question.
        dialogs.clear();
        FrmConfigRegional w(base);
        w.show();
        auto* lista = hijo<QComboBox>(w, "CmbConfigRegional");
        lista->setCurrentIndex(lista->findText(QStringLiteral("America/Bogota")));
        // The first Aceptar gets No, and the window stays open; the second gets Yes. Two dialogs
        // in total show that the close after Yes asked nothing more.
        dialogs.answer(MsgResult::No).answer(MsgResult::Yes);
        click(w, "BtnZona");
        EXPECT_TRUE(w.isVisible());
        click(w, "BtnZona");
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(base.zonaHoraria(), QStringLiteral("America/Bogota"));
        EXPECT_EQ(dialogs.shown().size(), 2u);
    }
    {
        // No zone to choose (the list could not be read): nothing to confirm, the window just closes.
        dialogs.clear();
        base.setZonaHoraria(QString());
        // With the connection closed the zone list cannot be read, so the combo box stays empty
        // and Aceptar is disabled.
        sesion().ConexionPrincipal->close();
        FrmConfigRegional w(base);
        w.show();
        EXPECT_EQ(hijo<QComboBox>(w, "CmbConfigRegional")->count(), 0);
        EXPECT_FALSE(hijo<QWidget>(w, "BtnZona")->isEnabled());
        w.close();
        EXPECT_FALSE(w.isVisible());
        EXPECT_TRUE(dialogs.shown().empty());
        EXPECT_TRUE(base.zonaHoraria().isEmpty());
    }
}

// The stored zone is read back with whichever key wrote it, only when the server knows it, and applied as a
// literal.
TEST_F(Mantenimiento, StoredZone) {
    auto& c = PgCluster::instance();
    keystore::KeyStore ks;
    // The zone is stored under value name "3" of this key, and every case overwrites it.
    const QString globals = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\VELIRO7\\Globals");
    // The cases are a zone encrypted with key A, the same zone with the other key, a zone the
    // server does not know, and nothing stored. The last two both read back as empty.
    const std::pair<QString, QString> casos[] = {
        {cifrarConClave(QStringLiteral("America/Lima"), true), QStringLiteral("America/Lima")},
        {cifrarConClave(QStringLiteral("America/Lima"), false), QStringLiteral("America/Lima")},
        {cifrarConClave(QStringLiteral("America/Atlantida"), false), QString()},
        {QString(), QString()},
    };
    for (const auto& [guardada, esperada] : casos) {
        // write() returns an error object, and an unset object means the write succeeded.
        ASSERT_FALSE(ks.write(globals, QStringLiteral("3"), guardada).isSet());
        EXPECT_EQ(leerZonaGuardada(), esperada) << guardada.toStdString();
    }
    // Written with the key the stored tool version selects (key A for a version dated before the change).
    ASSERT_TRUE(c.psql(QStringLiteral(
        "UPDATE config_veliro.configuracion SET valor = 'R1.00 - 2013/01/01' WHERE descripcion = 'VER_V7TOOLS';")));
    QString error;
    ASSERT_TRUE(guardarZona(QStringLiteral("America/Bogota"), error)) << error.toStdString();
    EXPECT_EQ(ks.readValue(globals + QStringLiteral("\\3")).value,
              cifrarConClave(QStringLiteral("America/Bogota"), true));
    EXPECT_EQ(leerZonaGuardada(), QStringLiteral("America/Bogota"));

    // A name that holds a quote is not a known zone, and aplicarZona refuses such a name before it
    // reaches the server.
    EXPECT_FALSE(zonaConocida(QStringLiteral("America/Lima' ; DROP TABLE x; --")));
    EXPECT_FALSE(aplicarZona(QStringLiteral("America/Lima'x"), error));
    ASSERT_TRUE(aplicarZona(QStringLiteral("America/Lima"), error)) << error.toStdString();
    // The applied zone is stored as a setting of the veliro7 database itself, read back from
    // pg_db_role_setting.
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT array_to_string(setconfig, ',') FROM pg_db_role_setting s JOIN "
                                      "pg_database d ON d.oid = s.setdatabase WHERE d.datname = 'veliro7'")),
              QStringLiteral("TimeZone=America/Lima"));
}

} // namespace
