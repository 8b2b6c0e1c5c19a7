// The shared work-files folder window: storing the path, and the one-way switch to database-held
// report templates.
#include "console/FrmInicio.h"
#include "console/FrmRutaTrabajo.h"
#include "console/reportes.h"
#include "console/ruta_trabajo.h"
#include "core/session.h"
#include "core/sql.h"
#include "platform/guardia_ui.h"
#include "platform/paths.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/v7_fixture.h"
#include "tests/support/ventanas.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace v7;
using namespace v7::test;

namespace {

// The path the fixture stores in the ARCHIVOSCOMPARTIDOS row and in the session; each failing case
// below must leave both at this value.
const QString kRutaAnterior = QStringLiteral("\\\\srv\\anterior\\");

// The one text of a query through the session's connection (exact, line breaks included).
QString texto(const QString& sql) {
    // Goes through the program's own connection rather than psql, so the value comes back
    // untrimmed; a query that fails marks the test failed and prints the server's description.
    db::DbError e;
    auto rs = conexionPrincipal().query(sql, e);
    EXPECT_TRUE(rs != nullptr) << e.description.toStdString();
    return rs && !rs->eof() ? rs->text(0) : QStringLiteral("<none>");
}

// Runs through the test cluster's psql: several rows come back one per line, joined by '\n', and
// trimming drops the trailing newline (and any edge spaces of the value, which is why exact texts
// use texto instead).
QString columna(const QString& sql) {
    QString out;
    EXPECT_TRUE(PgCluster::instance().psql(sql, &out));
    return out.trimmed();
}

// The seven module version rows SetUp creates with an old version, so the switch's version update
// can be seen afterwards.
const QStringList kVersiones{QStringLiteral("VER_ADQUISICIONES"), QStringLiteral("VER_CONVERSION"),
                             QStringLiteral("VER_ANALISIS"),      QStringLiteral("VER_INVENTARIO"),
                             QStringLiteral("VER_SERVICIOS"),     QStringLiteral("VER_PRESTAMO"),
                             QStringLiteral("VER_CONSULTA")};
// The escaped underscore makes LIKE match a literal "VER_" prefix; VER_V7TOOLS is left out, so
// only the seven rows above are compared.
const QString kConsultaVersiones = QStringLiteral(
    "SELECT descripcion || '=' || valor FROM config_veliro.configuracion WHERE descripcion LIKE 'VER\\_%' "
    "AND descripcion <> 'VER_V7TOOLS' ORDER BY 1");

// What the switch changes, to compare before and after.
QString estadoBase() {
    // Four facts joined with '|': count of the reportes schema, count of the usuarios.imagen
    // column, the shared path value, and the version lines. Before any switch it reads
    // "0|0|\\srv\anterior\|VER_ADQUISICIONES=1.0 - 2010/01/01…", and each part flips when the
    // switch succeeds.
    return columna(QStringLiteral("SELECT count(*) FROM pg_namespace WHERE nspname = 'reportes'")) + QLatin1Char('|') +
           columna(QStringLiteral("SELECT count(*) FROM information_schema.columns WHERE table_schema = 'catalogos' "
                                  "AND table_name = 'usuarios' AND column_name = 'imagen'")) +
           QLatin1Char('|') +
           columna(QStringLiteral("SELECT valor FROM config_veliro.configuracion WHERE descripcion = "
                                  "'ARCHIVOSCOMPARTIDOS'")) +
           QLatin1Char('|') + columna(kConsultaVersiones);
}

// Logs in, then puts the version rows and the ARCHIVOSCOMPARTIDOS row into the database and
// mirrors that row in the session, so every window opens in path mode with the old path.
class RutaTrabajo : public PruebaConServidor {
protected:
    void SetUp() override {
        PruebaConServidor::SetUp();
        ASSERT_TRUE(m_server->iniciarSesion());
        QString filas;
        for (const QString& v : kVersiones) {
            // Each row ends in a comma; the last row, added below without one, closes the VALUES
            // list so the single INSERT is well-formed.
            filas += QStringLiteral("('%1', '1.0 - 2010/01/01'),").arg(v);
        }
        filas += QStringLiteral("('ARCHIVOSCOMPARTIDOS', '\\\\srv\\anterior\\')");
        ASSERT_TRUE(PgCluster::instance().psql(QStringLiteral("INSERT INTO config_veliro.configuracion VALUES ") +
                                               filas + QLatin1Char(';')));
        // The session copy must match the stored row, because the window fills its text box from
        // the session, not from the database.
        sesion().RutaTrabajo = kRutaAnterior;
        sesion().HayArchivosCompartidos = true;
    }

    // Empty when the row is gone: psql prints nothing, so the failure branch of the path test
    // compares against an empty string for the deleted-row case.
    QString valorGuardado() {
        return columna(
            QStringLiteral("SELECT valor FROM config_veliro.configuracion WHERE descripcion = 'ARCHIVOSCOMPARTIDOS'"));
    }

    // Hands out the queued answers in order and records every message box shown, with its text,
    // icon and title.
    ScriptedDialogs m_dialogs;
};

// Table of typed paths: the exact standard share is kept and stored in lowercase without needing
// the marker file, the same share typed in lowercase asks for the marker file, a path ending at
// the marker file stores its folder, and a drive-letter path is refused.
TEST_F(RutaTrabajo, PathModeChecksAndStoresTheFolderText) {
    const QString estandar = QStringLiteral("\\\\127.0.0.1\\ArchivosV7\\");
    const QString marca = QStringLiteral("Seleccione la ubicación del archivo \"ArchivosCompartidos.rt\"");
    const QString red = QStringLiteral("La ruta de trabajo debe ser una dirección de red con el\r\nsiguiente "
                                       "formato:    \\\\127.0.0.1\\ArchivosV7\\");
    const QString guardada = QStringLiteral("La ruta ha sido guardada correctamente");
    const QString fallo =
        QStringLiteral("Ocurrió un error al intentar guardar la ruta,\r\npor favor, inténtalo nuevamente");
    struct Caso {
        const char* nombre;
        QString typed;
        bool sinFila; // the ARCHIVOSCOMPARTIDOS row removed first
        QString mensaje;
        QString stored; // empty: nothing stored
    };
    // In the quote case, the space after ".rt" is dropped but the one inside the folder name is
    // kept, and the apostrophe reaches the stored value intact.
    const Caso casos[] = {
        {"standard share, no marker file", estandar, false, guardada, QStringLiteral("\\\\127.0.0.1\\archivosv7\\")},
        {"standard share in other case", QStringLiteral("\\\\127.0.0.1\\archivosv7\\"), false, marca, {}},
        {"path to the marker file", QStringLiteral("\\\\srv\\Compartida\\ArchivosCompartidos.rt"), false, guardada,
         QStringLiteral("\\\\srv\\compartida\\")},
        {"drive letter", QStringLiteral("C:\\ArchivosV7\\archivoscompartidos.rt"), false, red, {}},
        {"empty", QString(), false, marca, {}},
        {"quote in the path", QStringLiteral("\\\\srv\\O'Brien \\archivoscompartidos.rt "), false, guardada,
         QStringLiteral("\\\\srv\\o'brien \\")},
        {"no row to update", estandar, true, fallo, {}},
    };
    // Each case restores (or deletes) the row and the session path first, so no case sees what an
    // earlier one stored.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        if (c.sinFila) {
            ASSERT_TRUE(PgCluster::instance().psql(
                QStringLiteral("DELETE FROM config_veliro.configuracion WHERE descripcion = 'ARCHIVOSCOMPARTIDOS';")));
        } else {
            ASSERT_TRUE(PgCluster::instance().psql(QStringLiteral(
                "UPDATE config_veliro.configuracion SET valor = '\\\\srv\\anterior\\' WHERE descripcion = "
                "'ARCHIVOSCOMPARTIDOS';")));
        }
        sesion().RutaTrabajo = kRutaAnterior;
        // The window writes the saved path into a label named EtRutaTrabajo on its parent, so a
        // parent carrying such a label lets the test see that update.
        QWidget consola;
        auto* etiqueta = new QLabel(QStringLiteral("antes"), &consola);
        etiqueta->setObjectName(QStringLiteral("EtRutaTrabajo"));
        FrmRutaTrabajo w(&consola);
        auto* caja = hijo<QLineEdit>(w, "TxtRutaTrabajo");
        EXPECT_EQ(caja->text(), kRutaAnterior);
        caja->setText(c.typed);
        m_dialogs.clear();
        // One answer is enough: every case shows exactly one message box.
        m_dialogs.answer(MsgResult::Ok);
        w.BtnGrabar_Click();
        ASSERT_EQ(m_dialogs.shown().size(), 1u);
        EXPECT_EQ(m_dialogs.shown()[0].text, c.mensaje);
        const bool ok = !c.stored.isEmpty();
        // Information only when a value was stored; the marker prompt, the format error and the
        // failed update all show Critical.
        EXPECT_EQ(m_dialogs.shown()[0].icon, ok ? MsgIcon::Information : MsgIcon::Critical);
        // Only the network-format message uses the program title; the others carry "VELIRO7".
        EXPECT_EQ(m_dialogs.shown()[0].title, c.mensaje == red ? kProgramTitle : QStringLiteral("VELIRO7"));
        // The window is accepted exactly when something was stored.
        EXPECT_EQ(w.result() == QDialog::Accepted, ok);
        if (ok) {
            EXPECT_EQ(valorGuardado(), c.stored);
            EXPECT_EQ(sesion().RutaTrabajo, c.stored);
            EXPECT_EQ(etiqueta->text(), c.stored);
        } else {
            EXPECT_EQ(valorGuardado(), c.sinFila ? QString() : kRutaAnterior);
            EXPECT_EQ(sesion().RutaTrabajo, kRutaAnterior);
            EXPECT_EQ(etiqueta->text(), QStringLiteral("antes"));
            // On failure the typed text is left selected in the box, ready to be retyped.
            EXPECT_EQ(caja->selectedText(), c.typed);
        }
    }
}

// With the fixture's login the three extra controls are shown; after the session's user type is
// set to "administrador" none of them is.
TEST_F(RutaTrabajo, BrowsingAndTheControlsOnlyASuperuserSees) {
    {
        FrmRutaTrabajo w;
        auto* caja = hijo<QLineEdit>(w, "TxtRutaTrabajo");
        // Answers in order: an empty file choice, Ok for the warning it brings, then a chosen file
        // for the second browse.
        m_dialogs.answer(QString()).answer(MsgResult::Ok).answer(QStringLiteral("/srv/v7/archivoscompartidos.rt"));
        w.BtnExaminar_Click();
        // A cancelled choice warns and leaves the box at the old path.
        EXPECT_EQ(caja->text(), kRutaAnterior);
        w.BtnExaminar_Click();
        EXPECT_EQ(caja->text(), QStringLiteral("/srv/v7/archivoscompartidos.rt"));
        // Three boxes: the file dialog, the warning, and the second file dialog.
        ASSERT_EQ(m_dialogs.shown().size(), 3u);
        EXPECT_EQ(m_dialogs.shown()[0].title, QStringLiteral("Localizacion de la carpeta compartida..."));
        EXPECT_EQ(m_dialogs.shown()[1].icon, MsgIcon::Warning);
        EXPECT_EQ(m_dialogs.shown()[1].text, QStringLiteral("Debes seleccionar el archivo \"archivoscompartidos.rt\""));
        EXPECT_TRUE(hijo(w, "ChkEliminaCarpeta")->isVisibleTo(&w));
        EXPECT_TRUE(hijo(w, "EtCarpeta")->isVisibleTo(&w));
        EXPECT_TRUE(hijo(w, "ImgAyuda")->isVisibleTo(&w));

        // The help document: missing, no program to open it, opened.
        QStringList abiertos;
        bool hayPrograma = false;
        // The opener records each path it is asked for and reports success only when hayPrograma
        // is true.
        w.setAbrirDocumento([&](const QUrl& url) {
            abiertos << url.toLocalFile();
            return hayPrograma;
        });
        m_dialogs.clear();
        m_dialogs.answer(MsgResult::Ok).answer(MsgResult::Ok);
        w.show();
        // The first click finds no document, so the opener is not called; only the two later
        // clicks reach it, which is why two paths are recorded.
        QTest::mouseClick(hijo(w, "ImgAyuda"), Qt::LeftButton);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(FrmRutaTrabajo::documentoAyuda()).path()));
        // A minimal PDF header is enough for the file to exist for the next two clicks.
        escribir(FrmRutaTrabajo::documentoAyuda(), "%PDF-1.4\n");
        w.ImgAyuda_Click();
        hayPrograma = true;
        // This click opens the document and shows no message, so two messages are expected in all.
        w.ImgAyuda_Click();
        EXPECT_EQ(
            m_dialogs.texts(),
            QStringList({QStringLiteral("No se encontró el documento de ayuda:\r\n") + FrmRutaTrabajo::documentoAyuda(),
                         QStringLiteral("No hay un programa para abrir el documento de ayuda:\r\n") +
                             FrmRutaTrabajo::documentoAyuda()}));
        EXPECT_EQ(abiertos, QStringList(2, FrmRutaTrabajo::documentoAyuda()));
    }
    sesion().TipoUsuario = QStringLiteral("administrador");
    FrmRutaTrabajo w;
    for (const char* name : {"ChkEliminaCarpeta", "EtCarpeta", "ImgAyuda"}) {
        EXPECT_FALSE(hijo(w, name)->isVisibleTo(&w)) << name;
    }
}

TEST_F(RutaTrabajo, SwitchMovesTheTemplatesIntoTheDatabaseAndEndsTheProgram) {
    // A login whose name only works quoted, and an installation's own CONSTNO in Windows-1252.
    const Login jefe{QStringLiteral("Jefe.Reportes"), QStringLiteral("clave-jefe")};
    // The dot in the role name means the switch's statements must quote it to grant it rights.
    ASSERT_TRUE(PgCluster::instance().psql(
        QStringLiteral("CREATE ROLE \"Jefe.Reportes\" LOGIN SUPERUSER PASSWORD 'clave-jefe' IN ROLE v7_super;")));
    ASSERT_TRUE(m_server->iniciarSesion(jefe));
    sesion().HayArchivosCompartidos = true;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(rutaPlantillaConstNo()).path()));
    // The byte \xE1 is the Windows-1252 á; after the switch the template must come back as UTF-8
    // "área", with its backslashes, quotes and CR LF unchanged.
    escribir(rutaPlantillaConstNo(), "<p>Constancia de no adeudo: \xE1rea \\\\servidor\\ 'ok'</p>\r\n");

    {
        FrmRutaTrabajo w;
        hijo<QCheckBox>(w, "ChkEliminaCarpeta")->setChecked(true);
        m_dialogs.answer(MsgResult::Ok);
        w.show();
        // The window is locked while the switch runs: a click on Cerrar during it goes nowhere.
        int cerrar = 0;
        bool bloqueada = false;
        QObject::connect(hijo<QPushButton>(w, "BtnCerrar"), &QPushButton::clicked, [&] { ++cerrar; });
        // Samples the window repeatedly while the switch runs; any sample that finds it locked
        // clicks Cerrar.
        Muestreo muestreo(w, 0);
        muestreo.alMuestrear([&](int) {
            if (GuardiaVentana::bloqueada(&w)) {
                bloqueada = true;
                click(w, "BtnCerrar");
            }
        });
        click(w, "BtnGrabar");
        muestreo.detener();
        // Without at least one locked sample, the zero count of Cerrar clicks below would prove
        // nothing.
        EXPECT_TRUE(bloqueada);
        EXPECT_EQ(cerrar, 0);
        ASSERT_EQ(m_dialogs.shown().size(), 1u) << m_dialogs.texts().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(m_dialogs.shown()[0].icon, MsgIcon::Information);
        EXPECT_TRUE(m_dialogs.shown()[0].text.startsWith(QStringLiteral(
            "Se ha deshabilitado correctamente la funcionalidad de la carpeta \"Archivos de Trabajo\"")));
        // The switch ends the program exactly once, with exit code 0, and clears the session flag.
        EXPECT_EQ(m_salidas, std::vector<int>{0});
        EXPECT_FALSE(sesion().HayArchivosCompartidos);
    }

    EXPECT_EQ(columna(QStringLiteral("SELECT string_agg(table_name, ',' ORDER BY table_name) FROM "
                                     "information_schema.tables WHERE table_schema = 'reportes'")),
              QStringLiteral("modulos,plantillas,reporte,seccion"));
    EXPECT_EQ(columna(QStringLiteral("SELECT string_agg(idmodulo || ':' || modulo, ',' ORDER BY idmodulo) FROM "
                                     "reportes.modulos")),
              QStringLiteral("1:Adquisiciones,2:Préstamo,3:Consulta,4:Inventario,5:Análisis,6:Servicios,"
                             "7:Administración,8:Compartido"));
    EXPECT_EQ(columna(QStringLiteral("SELECT string_agg(idseccion || ':' || idmodulo, ',' ORDER BY idseccion) FROM "
                                     "reportes.seccion")),
              QStringLiteral("1:5,2:5,3:5,4:5,5:4,6:1,7:1,8:6,9:2"));
    EXPECT_EQ(columna(QStringLiteral("SELECT string_agg(nombre || ':' || idmodulo, ',' ORDER BY idplantilla) FROM "
                                     "reportes.plantillas")),
              QStringLiteral("FICHAC:5,FICHAWEB:5,FICHAWEB_TABLA:5,VISTAMARC:5,RESTAURA_ACERVO:7,ESQUEMAREP:8,"
                             "BIBLIO:3,DEFAULT_V7:1,CONSTSI:2,CONSTNO:2,ESTYLE:3,FICHA:3,ADQSOLRECURSOS:1,"
                             "SOLICITA:1,ESTILO:1,CRED_FMTO2:2,CRED_FMTO:2"));
    // Every loaded report sits in a section of its own module: 32 rows, 32 distinct names, each
    // holding a "<Reporte" element.
    EXPECT_EQ(columna(QStringLiteral("SELECT count(*) || ' ' || count(DISTINCT nombre) || ' ' || "
                                     "bool_and(reporte LIKE '%<Reporte%') FROM reportes.reporte r JOIN "
                                     "reportes.seccion s USING (idseccion) WHERE r.idmodulo = s.idmodulo")),
              QStringLiteral("32 32 true"));
    // Compared untrimmed through texto, so the stored restore script must match the resource file
    // byte for byte.
    EXPECT_EQ(texto(QStringLiteral("SELECT plantilla FROM reportes.plantillas WHERE nombre = 'RESTAURA_ACERVO'")),
              QString::fromUtf8(leer(QStringLiteral(V7_SOURCE_DIR "/resources/restaura_acervo.sql"))));
    // Backslashes stored as written, once.
    EXPECT_TRUE(texto(QStringLiteral("SELECT plantilla FROM reportes.plantillas WHERE nombre = 'ESQUEMAREP'"))
                    .contains(QStringLiteral("<xsl:variable name=\"separadorRuta\">\\</xsl:variable>")));
    EXPECT_EQ(texto(QStringLiteral("SELECT plantilla FROM reportes.plantillas WHERE nombre = 'CONSTNO'")),
              QStringLiteral("<p>Constancia de no adeudo: área \\\\servidor\\ 'ok'</p>\r\n"));
    // The shared path row is removed, so the path mode cannot come back.
    EXPECT_EQ(columna(QStringLiteral("SELECT count(*) FROM config_veliro.configuracion WHERE descripcion = "
                                     "'ARCHIVOSCOMPARTIDOS'")),
              QStringLiteral("0"));
    EXPECT_EQ(columna(QStringLiteral("SELECT format_type(atttypid, -1) FROM pg_attribute WHERE attrelid = "
                                     "'catalogos.usuarios'::regclass AND attname = 'imagen'")),
              QStringLiteral("oid"));
    EXPECT_EQ(columna(QStringLiteral("SELECT has_schema_privilege('Jefe.Reportes', 'reportes', 'CREATE') AND "
                                     "has_table_privilege('v7_usuario2', 'reportes.reporte', 'DELETE') AND NOT "
                                     "has_table_privilege('v7_admin', 'reportes.reporte', 'TRUNCATE')")),
              QStringLiteral("t"));
    // Five modules are raised to 1.120216 - 2015/09/21, while Consulta and Préstamo get 1.1 -
    // 2012/01/01.
    EXPECT_EQ(columna(kConsultaVersiones),
              QStringLiteral("VER_ADQUISICIONES=1.120216 - 2015/09/21\nVER_ANALISIS=1.120216 - 2015/09/21\n"
                             "VER_CONSULTA=1.1 - 2012/01/01\nVER_CONVERSION=1.120216 - 2015/09/21\n"
                             "VER_INVENTARIO=1.120216 - 2015/09/21\nVER_PRESTAMO=1.1 - 2012/01/01\n"
                             "VER_SERVICIOS=1.120216 - 2015/09/21"));

    // An administrator who is not a superuser can add a definition (the ids come from the sequence).
    ASSERT_TRUE(m_server->iniciarSesion(kAdmin));
    QString err;
    // Module 1, section 6: the section list above puts section 6 under module 1.
    EXPECT_TRUE(InsertarReporte(UbicacionReporte{1, 6, QStringLiteral("Listado del administrador")},
                                QStringLiteral("<Reporte/>"), err))
        << err.toStdString();

    // At the next start the console's button opens the templates window.
    VentanasConsola v = VentanasConsola::predeterminadas();
    // The console's login is replaced by a direct login of the fixture's user, so Form_Load shows
    // no window.
    v.login = [this](QWidget*) { return m_server->iniciarSesion() ? QStringLiteral("OK") : QString(); };
    FrmInicio consola(v);
    ASSERT_TRUE(consola.Form_Load());
    EXPECT_EQ(hijo<QPushButton>(consola, "BtnRutaTrabjo")->text(), QStringLiteral("Administración de reportes"));
    QString abierta;
    int filas = -1;
    // Intercepts the modal that opens, records its name and row count, then closes it through its
    // own Salir button.
    alAbrirModal([&](QWidget* m) {
        abierta = m->objectName();
        filas = hijo<QTreeWidget>(*m, "LstReporte")->topLevelItemCount();
        click(*m, "BtnSalir");
    });
    click(consola, "BtnRutaTrabjo");
    EXPECT_EQ(abierta, QStringLiteral("frmGrabaReporte"));
    // 33 rows: the 32 loaded reports plus the one the administrator just added.
    EXPECT_EQ(filas, 33);
}

TEST_F(RutaTrabajo, FailedSwitchLeavesTheDatabaseAsItWas) {
    const QString antes = estadoBase();
    // The fixture's baseline: no reportes schema, no imagen column, the old path, the old
    // versions.
    ASSERT_TRUE(antes.startsWith(QStringLiteral("0|0|\\\\srv\\anterior\\|VER_ADQUISICIONES=1.0 - 2010/01/01")))
        << antes.toStdString();

    // A template load that fails half-way.
    const ResultadoDeshabilitar r = DeshabilitarCarpetaCompartida(
        sesion().UsuarioBD, scriptReportes() + QStringLiteral("\nINSERT INTO reportes.faltante VALUES (1);\n"),
        QString());
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.errorText.contains(QStringLiteral("reportes.faltante"))) << r.errorText.toStdString();
    // Nothing of the script survives: the whole switch is undone, and the session flag stays set.
    EXPECT_EQ(estadoBase(), antes);
    EXPECT_TRUE(sesion().HayArchivosCompartidos);

    // Through the window: a schema already there is refused with the server's text and the program
    // goes on; once it is gone the switch can be made.
    ASSERT_TRUE(PgCluster::instance().psql(QStringLiteral("CREATE SCHEMA reportes;")));
    FrmRutaTrabajo w;
    hijo<QCheckBox>(w, "ChkEliminaCarpeta")->setChecked(true);
    m_dialogs.answer(MsgResult::Ok);
    w.BtnGrabar_Click();
    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_EQ(m_dialogs.shown()[0].icon, MsgIcon::Critical);
    // The window's sentence, then the server's own words; never the statement.
    EXPECT_TRUE(m_dialogs.shown()[0].text.startsWith(
        QStringLiteral("No se logró deshabilitar la funcionalidad de la carpeta \"Archivo de Trabajo\" debido a la "
                       "siguiente razón: \r\nDetalle del servidor: ")))
        << m_dialogs.shown()[0].text.toStdString();
    EXPECT_TRUE(m_dialogs.shown()[0].text.contains(QStringLiteral("\"reportes\"")))
        << m_dialogs.shown()[0].text.toStdString();
    EXPECT_FALSE(m_dialogs.shown()[0].text.contains(QStringLiteral("CREATE SCHEMA")))
        << m_dialogs.shown()[0].text.toStdString();
    // A refused switch does not end the program.
    EXPECT_TRUE(m_salidas.empty());
    // Only the schema count changes from 0 to 1, the schema created above; the rest of the state
    // is as before.
    EXPECT_EQ(estadoBase(), QStringLiteral("1") + antes.mid(1));

    ASSERT_TRUE(PgCluster::instance().psql(QStringLiteral("DROP SCHEMA reportes;")));
    // With the schema dropped, the same call succeeds and clears the session flag.
    const ResultadoDeshabilitar otra = DeshabilitarCarpetaCompartida(sesion().UsuarioBD, scriptReportes(), QString());
    EXPECT_TRUE(otra.ok) << otra.errorText.toStdString();
    EXPECT_FALSE(sesion().HayArchivosCompartidos);
}

// The installation's own CONSTNO sits at a name the program chose: a link planted there (to a root-only
// file, say), a FIFO, a hard link, another user's file or a link at a folder of its path where others may
// write is never read, the embedded template stays, and the administrator is told.
TEST_F(RutaTrabajo, TheSwitchNeverReadsConstNoThroughALinkOrFromAFifo) {
    // A 0600 file and a folder holding a constNO.fdc give each planted name a secret to point at;
    // the secret must never appear in the stored template.
    const TempDir dir;
    const QString secreto = dir.file(QStringLiteral("secreto"));
    escribir(secreto, "SECRETO-DE-ROOT");
    ASSERT_EQ(::chmod(QFile::encodeName(secreto).constData(), 0600), 0);
    const QString carpetaSecreta = dir.file(QStringLiteral("privada"));
    ASSERT_TRUE(QDir().mkpath(carpetaSecreta));
    escribir(carpetaSecreta + QStringLiteral("/constNO.fdc"), "SECRETO-DE-ROOT");
    const QString reportes = QFileInfo(rutaPlantillaConstNo()).path();
    ASSERT_TRUE(QDir().mkpath(reportes));
    // The hard link and the other user's file both need a second real account; "nobody" is used as
    // it stands.
    const passwd* otro = ::getpwnam("nobody");
    ASSERT_NE(otro, nullptr);
    std::vector<ArchivoPlantado> casos = archivosPlantados(secreto);
    casos.push_back({"hard link to a root-only file",
                     [&](const QString& r) {
                         return ::link(QFile::encodeName(secreto).constData(), QFile::encodeName(r).constData()) == 0;
                     },
                     QStringLiteral("enlace duro")});
    casos.push_back({"another user's file",
                     [&](const QString& r) {
                         escribir(r, "SECRETO-DE-OTRO");
                         return ::chown(QFile::encodeName(r).constData(), otro->pw_uid, otro->pw_gid) == 0;
                     },
                     QStringLiteral("pertenece al usuario \"nobody\"")});
    casos.push_back({"its folder a link in a folder others may write",
                     [&](const QString&) {
                         // Opens the parent of the templates folder to every user, then replaces
                         // the folder with a link to the private folder, so the file is reached
                         // through a link in a folder others can change.
                         return ::chmod(QFile::encodeName(QFileInfo(reportes).path()).constData(), 0777) == 0 &&
                                QDir().rmdir(reportes) && QFile::link(carpetaSecreta, reportes);
                     },
                     QStringLiteral("enlace simbólico en una carpeta que otro usuario puede cambiar")});
    for (const ArchivoPlantado& c : casos) {
        SCOPED_TRACE(c.nombre);
        ASSERT_TRUE(c.plantar(rutaPlantillaConstNo()));
        // Puts the database back to its state before the switch each time: no schema, no imagen
        // column, and the shared path row present.
        ASSERT_TRUE(PgCluster::instance().psql(QStringLiteral(
            "DROP SCHEMA IF EXISTS reportes CASCADE; ALTER TABLE catalogos.usuarios DROP COLUMN IF EXISTS imagen;"
            "INSERT INTO config_veliro.configuracion SELECT 'ARCHIVOSCOMPARTIDOS', '\\\\srv\\anterior\\' WHERE "
            "NOT EXISTS (SELECT 1 FROM config_veliro.configuracion WHERE descripcion = 'ARCHIVOSCOMPARTIDOS');")));
        sesion().HayArchivosCompartidos = true;
        m_salidas.clear();
        FrmRutaTrabajo w;
        hijo<QCheckBox>(w, "ChkEliminaCarpeta")->setChecked(true);
        m_dialogs.clear();
        // Two answers: the warning about the planted file, then the success message.
        m_dialogs.answer(MsgResult::Ok).answer(MsgResult::Ok);
        w.BtnGrabar_Click();
        ASSERT_EQ(m_dialogs.shown().size(), 2u) << m_dialogs.texts().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(m_dialogs.shown()[0].icon, MsgIcon::Warning);
        EXPECT_TRUE(m_dialogs.shown()[0].text.contains(rutaPlantillaConstNo()));
        // The warning names the path and the case's reason, such as "enlace duro" or the owner
        // "nobody".
        EXPECT_TRUE(m_dialogs.shown()[0].text.contains(c.motivo)) << m_dialogs.shown()[0].text.toStdString();
        EXPECT_TRUE(m_dialogs.shown()[1].text.startsWith(QStringLiteral("Se ha deshabilitado correctamente")));
        EXPECT_EQ(m_salidas, std::vector<int>{0});
        const QString constNo =
            texto(QStringLiteral("SELECT plantilla FROM reportes.plantillas WHERE nombre = 'CONSTNO'"));
        EXPECT_FALSE(constNo.contains(QStringLiteral("SECRETO"))) << constNo.left(200).toStdString();
        // Not empty: the embedded template is stored in place of the refused file.
        EXPECT_FALSE(constNo.isEmpty());
        // Undo the plant: a linked folder is replaced by a real one; otherwise the planted entry
        // is removed as a file or link, or with rmdir when it is a folder.
        if (QFileInfo(reportes).isSymLink()) {
            ASSERT_TRUE(QFile::remove(reportes) && QDir().mkdir(reportes));
        } else {
            ASSERT_TRUE(QFile::remove(rutaPlantillaConstNo()) || QDir().rmdir(rutaPlantillaConstNo()));
        }
    }
}

} // namespace
