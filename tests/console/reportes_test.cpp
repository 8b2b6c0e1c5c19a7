// The report templates window and its placement window, on a database switched to held templates.
#include "console/FrmRutaTrabajo.h"
#include "console/frmGrabaReporte.h"
#include "console/frmModificaReporte.h"
#include "console/reportes.h"
#include "console/ruta_trabajo.h"
#include "core/session.h"
#include "core/sql.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/esperas.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/v7_fixture.h"
#include "tests/support/ventanas.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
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

QString texto(const QString& sql) {
    db::DbError e;
    auto rs = conexionPrincipal().query(sql, e);
    EXPECT_TRUE(rs != nullptr) << e.description.toStdString();
    return rs && !rs->eof() ? rs->text(0) : QStringLiteral("<none>");
}

// Gives "module|section|stored text" for the row with that name, for example "4|5|<Reporte>…".
// Single quotes in the name are doubled so that names such as "Análisis de O'Brien" stay a valid
// SQL literal.
QString definicion(const QString& nombre) {
    return texto(QStringLiteral("SELECT idmodulo || '|' || idseccion || '|' || reporte FROM reportes.reporte WHERE "
                                "nombre = ") +
                 QLatin1Char('\'') + QString(nombre).replace(QLatin1Char('\''), QStringLiteral("''")) +
                 QLatin1Char('\''));
}

// Which of the window's buttons can be used, by their first letters (N M E I G C S).
QString botones(const QWidget& w) {
    QString s;
    for (const char* name :
         {"BtnNuevo", "BtnModificar", "BtnEliminar", "BtnImportar", "BtnGuardar", "BtnCancelar", "BtnSalir"}) {
        // name[3] is the letter after "Btn", so "BtnNuevo" gives 'N'. With every button enabled
        // the result is "NMEIGCS", and "NMEI--S" is the browsing state the tests return to.
        s += hijo(w, name)->isEnabled() ? QLatin1Char(name[3]) : QLatin1Char('-');
    }
    return s;
}

// Types text key by key, as the keyboard gives it (accented letters included).
void teclear(QWidget* w, const QString& text) {
    for (const QChar c : text) {
        // The key code is the upper-case value and the event text is the character itself. The
        // widget therefore receives real key presses with case kept, not a setText, and its own
        // key handling acts on every character.
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
    }
}

// Places the definition being saved: chooses the module by name (its first section), types the name
// and accepts.
void ubicar(const QString& modulo, const QString& nombre) {
    // Only registers a handler for the next modal window, so it must be called before the click
    // that opens the placement. If the module is not offered, findText gives -1 and the combo is
    // left with no selection.
    alAbrirModal([=](QWidget* m) {
        EXPECT_EQ(m->objectName(), QStringLiteral("frmModificaReporte"));
        auto* modulos = hijo<QComboBox>(*m, "cmbModulo");
        modulos->setCurrentIndex(modulos->findText(modulo));
        teclear(hijo(*m, "TxtNombreReporte"), nombre);
        click(*m, "BtnAceptar");
    });
}

// Each test starts with a server session and with the shared folder switched off for the session's
// database user using the reports script. SetUp stops at the first failed assertion, so no test
// body runs without both.
class Reportes : public PruebaConServidor {
protected:
    void SetUp() override {
        PruebaConServidor::SetUp();
        ASSERT_TRUE(m_server->iniciarSesion());
        const ResultadoDeshabilitar r = DeshabilitarCarpetaCompartida(sesion().UsuarioBD, scriptReportes(), QString());
        ASSERT_TRUE(r.ok) << r.errorText.toStdString();
    }

    // Queued answers are taken in order by the boxes and file choosers the windows open. Every
    // prompt, including the file chooser, is recorded in shown(), and texts() gives their texts.
    ScriptedDialogs m_dialogs;
};

// Each case writes raw bytes to a file in the server's folder, imports it, places it under
// Inventario and saves it. It then checks the stored row, which begins "4|5|" because choosing
// Inventario takes its first section.
TEST_F(Reportes, ImportedFilesAreStoredAsTheirDecodedText) {
    const QString cuerpo = QStringLiteral("<Reporte>\r\n  <Titulo>Análisis ñ €</Titulo>\r\n</Reporte>");
    // Copies the string's 16-bit units in host byte order, two bytes each, so t.size() characters
    // become t.size() * 2 bytes.
    auto utf16le = [](const QString& t) { return QByteArray(reinterpret_cast<const char*>(t.utf16()), t.size() * 2); };
    // The body is written one byte per character, with CR LF breaks and a trailing CR LF. The
    // cases expect its decoded text to equal cuerpo.
    auto cp1252 = [](const char* decl) {
        return QByteArray(decl) + "<Reporte>\r\n  <Titulo>An\xE1lisis \xF1 \x80</Titulo>\r\n</Reporte>\r\n";
    };
    const QString declUtf8 = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    const QString declUtf16 = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>");
    const QString decl1252 = QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1252\"?>");
    struct Caso {
        const char* nombre;
        QByteArray archivo;
        QString stored; // the declaration's line break is not kept, nor the trailing one
    };
    // The plain UTF-8 case puts a blank line ("\n\n") after the declaration. It is still expected
    // to disappear, so any run of breaks there is dropped, not just one.
    const Caso casos[] = {
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + (declUtf8 + "\r\n" + cuerpo + "\r\n").toUtf8(), declUtf8 + cuerpo},
        {"UTF-8", (declUtf8 + "\n\n" + cuerpo + "\r\n").toUtf8(), declUtf8 + cuerpo},
        {"UTF-16LE", "\xFF\xFE" + utf16le(declUtf16 + "\r\n" + cuerpo + "\r\n"), declUtf16 + cuerpo},
        {"Windows-1252, declared", cp1252("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n"), decl1252 + cuerpo},
        {"Windows-1252, no declaration", cp1252(""), cuerpo},
    };
    // One window serves every case, so each save must bring the buttons back to "NMEI--S" before
    // the next import.
    frmGrabaReporte w;
    w.show();
    int n = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        // Numbered names (importado1.xml, importado2.xml, …) keep each case from reading the
        // previous case's file.
        const QString archivo = m_server->carpeta().file(QStringLiteral("importado%1.xml").arg(++n));
        escribir(archivo, c.archivo);
        // The case name makes each stored name unique, so definicion finds exactly the row this
        // case saved.
        const QString nombre = QStringLiteral("Importado ") + QString::fromLatin1(c.nombre);
        m_dialogs.clear();
        // The path answers the file chooser. The Ok answers the success box shown after the save.
        m_dialogs.answer(archivo).answer(MsgResult::Ok);
        click(w, "BtnImportar");
        // After an import only Guardar, Cancelar and Salir are usable, and the text box is locked
        // so the imported text is saved as read. A new definition differs: it also turns Salir off
        // ("----GC-").
        EXPECT_EQ(botones(w), QStringLiteral("----GCS"));
        EXPECT_FALSE(hijo(w, "txtReporte")->isEnabled());
        // The save opens the placement window, so its handler must be queued before Guardar is
        // clicked.
        ubicar(QStringLiteral("Inventario"), nombre);
        click(w, "BtnGuardar");
        EXPECT_EQ(m_dialogs.texts().last(), QStringLiteral("Reporte guardado con éxito"));
        EXPECT_EQ(definicion(nombre), QStringLiteral("4|5|") + c.stored);
        EXPECT_EQ(botones(w), QStringLiteral("NMEI--S"));
    }
    // The fixture starts with 32 definitions; the five imported ones make 37.
    EXPECT_EQ(hijo<QTreeWidget>(w, "LstReporte")->topLevelItemCount(), 37);
}

// The file chosen to import is read only when it is a regular file of a sensible size holding text, reached
// without a link: a FIFO, a device, a folder, a huge file or a binary one is refused at once with its reason,
// and so is a link (even to a definition file: the message asks for the file itself), a path through a link
// that another user planted, a hard link and another user's file in a folder others may write. Nothing behind
// a link reaches the box.
TEST_F(Reportes, ImportRefusesWhatIsNotADefinitionFileAtOnce) {
    // dir holds the paths to choose. privada holds a mode-0600 file that the chosen paths may lead
    // to but whose text must never appear.
    const TempDir dir;
    const QString xml = dir.file(QStringLiteral("definicion.xml"));
    escribir(xml, "<Reporte><Titulo>Enlazado</Titulo></Reporte>\r\n");
    const TempDir privada;
    const QString secreto = privada.file(QStringLiteral("secreto.xml"));
    escribir(secreto, "<Reporte><Titulo>SECRETO-DE-ROOT</Titulo></Reporte>\n");
    ASSERT_EQ(::chmod(QFile::encodeName(secreto).constData(), 0600), 0);
    // Expected reason for every symbolic-link case, whatever the link points to, including a
    // missing target.
    const QString kEnlace = QStringLiteral("es un enlace simbólico; por seguridad no se sigue. Elija el archivo mismo, "
                                           "no un enlace a él.");
    struct Caso {
        const char* nombre;
        // Makes what is chosen at ruta; the path to choose, or empty when it could not be made.
        std::function<QString(const QString&)> crear;
        QString motivo; // empty: imported
    };
    // Returns the path when making it worked, or empty otherwise. Empty paths are skipped when not
    // running as root and fail the test when running as root.
    auto hecho = [](bool ok, const QString& r) { return ok ? r : QString(); };
    const Caso casos[] = {
        {"FIFO", [&](const QString& r) { return hecho(::mkfifo(QFile::encodeName(r).constData(), 0600) == 0, r); },
         QStringLiteral("no es un archivo común")},
        {"/dev/zero", [](const QString&) { return QStringLiteral("/dev/zero"); },
         QStringLiteral("/dev/zero no es un archivo común")},
        {"link to /dev/zero", [&](const QString& r) { return hecho(QFile::link(QStringLiteral("/dev/zero"), r), r); },
         kEnlace},
        {"folder", [&](const QString& r) { return hecho(QDir().mkdir(r), r); }, QStringLiteral("es una carpeta")},
        {"25 MB file",
         [&](const QString& r) {
             QFile f(r);
             // 25 * 1024 * 1024 = 26214400 bytes. The refusal reports 25 MB against the 20 MB
             // limit.
             return hecho(f.open(QIODevice::WriteOnly) && f.resize(25 * 1024 * 1024), r);
         },
         QStringLiteral("mide 25 MB; el máximo que se acepta es 20 MB")},
        {"NUL byte",
         [&](const QString& r) {
             QFile f(r);
             // The size is given explicitly because the literal holds a NUL: 9 bytes of
             // "<Reporte>", 1 NUL and 10 of "</Reporte>" make 20. Without the length, QByteArray
             // would stop at the NUL.
             return hecho(f.open(QIODevice::WriteOnly) && f.write(QByteArray("<Reporte>\0</Reporte>", 20)) == 20, r);
         },
         QStringLiteral("contiene caracteres nulos")},
        {"broken link",
         [&](const QString& r) { return hecho(QFile::link(dir.file(QStringLiteral("no-existe")), r), r); }, kEnlace},
        {"link to a definition file", [&](const QString& r) { return hecho(QFile::link(xml, r), r); }, kEnlace},
        {"link to a root-only file", [&](const QString& r) { return hecho(QFile::link(secreto, r), r); }, kEnlace},
        // A folder of another user holding a link to the root-only folder.
        {"a folder of the path is another user's link",
         [&](const QString& r) {
             // Needs root and a "nobody" account. The folder r is handed to nobody, and its
             // "plantillas" link leads into privada, so the chosen path reaches secreto through a
             // link another user owns.
             const passwd* nobody = ::getpwnam("nobody");
             if (nobody == nullptr || ::geteuid() != 0 || !QDir().mkdir(r) ||
                 ::chown(QFile::encodeName(r).constData(), nobody->pw_uid, nobody->pw_gid) != 0 ||
                 !QFile::link(privada.path(), r + QStringLiteral("/plantillas"))) {
                 return QString();
             }
             return r + QStringLiteral("/plantillas/secreto.xml");
         },
         QStringLiteral("es un enlace simbólico en una carpeta que otro usuario puede cambiar")},
        // Where the system lets any user make one, a hard link is the root-only file under a name of theirs.
        {"hard link to a root-only file",
         [&](const QString& r) {
             // As non-root this may be refused by the system. The empty result then makes the loop
             // skip the case.
             return hecho(::link(QFile::encodeName(secreto).constData(), QFile::encodeName(r).constData()) == 0, r);
         },
         QStringLiteral("tiene otro nombre en el disco (un enlace duro); por seguridad no se lee. Elija el archivo "
                        "mismo")},
        {"another user's file in a folder others may write",
         [&](const QString& r) {
             // Mode 01777 lets every user write the folder, with the sticky bit set. The copied
             // definition is then given to nobody, and the expected reason names that owner.
             const passwd* nobody = ::getpwnam("nobody");
             const QString archivo = r + QStringLiteral("/de-otro.xml");
             if (nobody == nullptr || ::geteuid() != 0 || !QDir().mkdir(r) ||
                 ::chmod(QFile::encodeName(r).constData(), 01777) != 0 || !QFile::copy(xml, archivo) ||
                 ::chown(QFile::encodeName(archivo).constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
                 return QString();
             }
             return archivo;
         },
         QStringLiteral("pertenece al usuario \"nobody\" en una carpeta que otros usuarios pueden cambiar")},
        {"a definition file", [&](const QString& r) { return hecho(QFile::copy(xml, r), r); }, QString()},
    };
    frmGrabaReporte w;
    w.show();
    auto* caja = hijo<QPlainTextEdit>(w, "txtReporte");
    int n = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        // Each case gets its own elegidoN.xml in dir, so a FIFO or folder from an earlier case
        // never stands in the way.
        const QString ruta = c.crear(dir.file(QStringLiteral("elegido%1.xml").arg(++n)));
        // Without root, the cases that need chown, or a creation refused by the system, cannot be
        // set up and are skipped.
        if (ruta.isEmpty() && ::geteuid() != 0) {
            continue; // another user's folder needs root to make
        }
        ASSERT_FALSE(ruta.isEmpty());
        // A refused import must leave the box exactly as it was before the click.
        const QString antes = caja->toPlainText();
        m_dialogs.clear();
        m_dialogs.answer(ruta);
        // The Ok is queued only when a refusal box is expected. On success, only the chooser
        // answer is consumed.
        if (!c.motivo.isEmpty()) {
            m_dialogs.answer(MsgResult::Ok);
        }
        QElapsedTimer reloj;
        // Reading a FIFO without a writer, or /dev/zero, would not end on its own. Finishing
        // within kNuncaEsperaMs shows the choice was refused before any read.
        reloj.start();
        click(w, "BtnImportar");
        EXPECT_LT(reloj.elapsed(), kNuncaEsperaMs);
        if (c.motivo.isEmpty()) {
            EXPECT_EQ(m_dialogs.shown().size(), 1u);
            // The box shows the file's text as read, trailing line break included; trimming
            // happens only when the definition is saved.
            EXPECT_EQ(caja->toPlainText(), QStringLiteral("<Reporte><Titulo>Enlazado</Titulo></Reporte>\n"));
        } else {
            ASSERT_EQ(m_dialogs.shown().size(), 2u);
            EXPECT_EQ(m_dialogs.shown()[1].icon, MsgIcon::Critical);
            // Every refusal starts with the same first line, then CR LF, then the reason.
            EXPECT_TRUE(m_dialogs.shown()[1].text.startsWith(QStringLiteral("No se puede importar el archivo.\r\n")));
            EXPECT_TRUE(m_dialogs.shown()[1].text.contains(c.motivo)) << m_dialogs.shown()[1].text.toStdString();
            EXPECT_EQ(caja->toPlainText(), antes);
        }
        // Checked on every case, successful or not: no text of the 0600 file ever reaches the box.
        EXPECT_FALSE(caja->toPlainText().contains(QStringLiteral("SECRETO")));
        // Cancelar returns the window to browsing whether or not the import worked, ready for the
        // next case.
        click(w, "BtnCancelar");
        EXPECT_EQ(botones(w), QStringLiteral("NMEI--S"));
    }
    // Besides not being shown, the 0600 file must still hold exactly what it held at the start.
    EXPECT_EQ(leer(secreto), QByteArray("<Reporte><Titulo>SECRETO-DE-ROOT</Titulo></Reporte>\n"));
}

// A text holding a NUL character (pasted, say) is refused before the placement is asked or anything is sent.
TEST_F(Reportes, ATextWithANulCharacterIsNotSent) {
    frmGrabaReporte w;
    w.show();
    click(w, "BtnNuevo");
    // setPlainText bypasses the import checks, so the NUL reaches the save path as a pasted text
    // would.
    hijo<QPlainTextEdit>(w, "txtReporte")
        ->setPlainText(QStringLiteral("<Reporte>") + QChar(0) + QStringLiteral("</Reporte>"));
    m_dialogs.answer(MsgResult::Ok);
    QElapsedTimer reloj;
    reloj.start();
    click(w, "BtnGuardar");
    // The refusal comes from a local check, well under a second, with no placement window opened.
    EXPECT_LT(reloj.elapsed(), 1000);
    EXPECT_EQ(m_dialogs.texts(),
              QStringList{QStringLiteral("Error al guardar el reporte\r\nEl texto del reporte contiene caracteres "
                                         "nulos (código 0), que la base de datos no admite; no es un archivo de "
                                         "texto XML.")});
    // The window stays in edit mode, so the text can still be corrected or cancelled.
    EXPECT_EQ(botones(w), QStringLiteral("----GC-"));
    // The fixture's 32 definitions are unchanged: nothing was inserted.
    EXPECT_EQ(PgCluster::instance().scalar(QStringLiteral("SELECT count(*) FROM reportes.reporte")),
              QStringLiteral("32"));
}

// What reaches the administrator when a definition cannot be stored reads as Spanish sentences: what was not
// done, then why; the server's words come last and the statement with its values never.
TEST_F(Reportes, FailuresReadAsSpanishSentencesAndNeverAsTheStatement) {
    frmGrabaReporte w;
    w.show();
    auto* lista = hijo<QTreeWidget>(w, "LstReporte");
    // Column 3 holds the names, whose header is "Reporte". value(0) gives null when the name is
    // missing.
    lista->setCurrentItem(lista->findItems(QStringLiteral("Listado de Temas"), Qt::MatchExactly, 3).value(0));
    struct Caso {
        const char* nombre;
        std::function<void()> accion;
        QStringList lineas; // the first lines of the last box
    };
    const QString secreto = QStringLiteral("<Reporte>texto-privado</Reporte>");
    // Modificar, new text, Guardar, then Cancelar. Cancelar brings the window back to browsing
    // after a failed save, so the next case starts from the same state.
    auto guardar = [&](const QString& texto) {
        click(w, "BtnModificar");
        hijo<QPlainTextEdit>(w, "txtReporte")->setPlainText(texto);
        click(w, "BtnGuardar");
        click(w, "BtnCancelar");
    };
    const Caso casos[] = {
        {"NUL character",
         [&] { guardar(QStringLiteral("<Reporte>") + QChar(0) + QStringLiteral("</Reporte>")); },
         {QStringLiteral("Error al guardar el reporte"),
          QStringLiteral("El texto del reporte contiene caracteres nulos (código 0), que la base de datos no admite; "
                         "no es un archivo de texto XML.")}},
        {"server stopped, save",
         [&] {
             // The server stays stopped for the delete case too, and is restarted only after the
             // loop.
             ASSERT_TRUE(PgCluster::instance().stop());
             guardar(secreto);
         },
         {QStringLiteral("Error al guardar el reporte"),
          QStringLiteral("Se perdió la conexión con el servidor de base de datos.")}},
        {"server stopped, delete",
         [&] {
             m_dialogs.clear();
             // This clear drops the Ok the loop queued. The delete's confirmation therefore gets
             // Yes and the error box gets Ok.
             m_dialogs.answer(MsgResult::Yes).answer(MsgResult::Ok);
             click(w, "BtnEliminar");
         },
         {QStringLiteral("No se eliminó el reporte debido a la siguiente situación: "),
          QStringLiteral("Se perdió la conexión con el servidor de base de datos.")}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        m_dialogs.clear();
        m_dialogs.answer(MsgResult::Ok);
        c.accion();
        ASSERT_FALSE(m_dialogs.shown().empty());
        const QString texto = m_dialogs.shown().back().text;
        // Only the first lines are compared, split on CR LF. Any server text after them is free to
        // vary.
        EXPECT_EQ(texto.split(QStringLiteral("\r\n")).mid(0, c.lineas.size()), c.lineas) << texto.toStdString();
        // None of these may appear: the statement marker, SQL verbs, the saved text itself, or a
        // connection-string password key.
        for (const char* nunca : {"[cadSQL]", "UPDATE", "DELETE", "texto-privado", "PWD="}) {
            EXPECT_FALSE(texto.contains(QString::fromLatin1(nunca))) << texto.toStdString();
        }
    }
    // Restarts the server stopped by the second case, so the cluster is running again for the
    // tests that follow.
    ASSERT_TRUE(PgCluster::instance().start());
}

TEST_F(Reportes, ChangingADefinitionKeepsItsPlaceAndSavingTwiceChangesNothing) {
    // One definition as a file would give it: CR LF, blank lines after the declaration.
    ASSERT_TRUE(PgCluster::instance().psql(QStringLiteral(
        "INSERT INTO reportes.reporte (idmodulo, idseccion, nombre, reporte) VALUES (1, 6, 'Aaa primero', "
        "E'<?xml version=\"1.0\"?>\\r\\n\\r\\n<Reporte>\\r\\n\\t<Titulo>x</Titulo>\\r\\n</Reporte>\\r\\n');")));
    frmGrabaReporte w;
    w.show();
    auto* lista = hijo<QTreeWidget>(w, "LstReporte");
    auto* caja = hijo<QPlainTextEdit>(w, "txtReporte");
    // 32 definitions plus the inserted one. In the SQL, \\r\\n becomes \r\n inside an E'' string,
    // so the row really holds CR LF pairs.
    ASSERT_EQ(lista->topLevelItemCount(), 33);
    EXPECT_EQ(botones(w), QStringLiteral("NMEI--S"));
    EXPECT_EQ(lista->headerItem()->text(3), QStringLiteral("Reporte"));
    // Column 4 is kept hidden in the list.
    EXPECT_TRUE(lista->isColumnHidden(4));

    // Nuevo then Cancelar asks nothing and changes nothing.
    click(w, "BtnNuevo");
    EXPECT_EQ(botones(w), QStringLiteral("----GC-"));
    EXPECT_TRUE(caja->toPlainText().isEmpty());
    EXPECT_FALSE(lista->isEnabled());
    click(w, "BtnCancelar");
    EXPECT_EQ(botones(w), QStringLiteral("NMEI--S"));
    // Cancelling a new definition also clears the window's new-definition flag.
    EXPECT_FALSE(w.nuevo());

    // A resource definition: already in its stored form.
    QTreeWidgetItem* fila = lista->findItems(QStringLiteral("Listado de Temas"), Qt::MatchExactly, 3).value(0);
    ASSERT_NE(fila, nullptr);
    lista->setCurrentItem(fila);
    const QString antes = definicion(QStringLiteral("Listado de Temas"));
    // definicion prefixes "module|section|", so only its end can match the box text.
    EXPECT_TRUE(antes.endsWith(caja->toPlainText()));
    // Answers the success box of this save. m_dialogs is not cleared in this test, so texts()
    // collects every box.
    m_dialogs.answer(MsgResult::Ok);
    click(w, "BtnModificar");
    click(w, "BtnGuardar");
    EXPECT_EQ(definicion(QStringLiteral("Listado de Temas")), antes);
    // After saving, the selection stays on the same row.
    EXPECT_EQ(lista->currentItem()->text(3), QStringLiteral("Listado de Temas"));

    // The file-like one: the first save drops the breaks after the declaration, the second nothing;
    // name, module, section and line breaks stay.
    const QString guardado =
        QStringLiteral("1|6|<?xml version=\"1.0\"?><Reporte>\r\n\t<Titulo>x</Titulo>\r\n</Reporte>");
    // Run twice. The first save drops the two CR LF pairs after the declaration; the second must
    // find nothing left to change. Both produce the same guardado.
    for (int vez = 0; vez < 2; ++vez) {
        lista->setCurrentItem(lista->findItems(QStringLiteral("Aaa primero"), Qt::MatchExactly, 3).value(0));
        m_dialogs.answer(MsgResult::Ok);
        click(w, "BtnModificar");
        EXPECT_TRUE(caja->isEnabled());
        click(w, "BtnGuardar");
        EXPECT_EQ(definicion(QStringLiteral("Aaa primero")), guardado);
    }
    // Three successes: one for "Listado de Temas" and two for "Aaa primero".
    EXPECT_EQ(m_dialogs.texts(), QStringList(3, QStringLiteral("Reporte guardado con éxito")));
    EXPECT_EQ(lista->topLevelItemCount(), 33);
}

TEST_F(Reportes, NewDefinitionIsPlacedAndKeptWhenThePlacementIsCancelled) {
    frmGrabaReporte w;
    w.show();
    click(w, "BtnNuevo");
    auto* caja = hijo<QPlainTextEdit>(w, "txtReporte");
    EXPECT_TRUE(caja->isEnabled());
    // The quote and backslash check that the text reaches storage without escaping damage. Its LF
    // breaks come back as CR LF.
    caja->setPlainText(QStringLiteral("<?xml version=\"1.0\"?>\n<Reporte>\n<Titulo>O'Brien \\ x</Titulo>\n</Reporte>"));

    // Cancelled placement: nothing stored, the text stays to be placed again.
    alAbrirModal([](QWidget* m) { click(*m, "BtnCancelar"); });
    // Answers the "No se guardo" box shown after the placement is cancelled.
    m_dialogs.answer(MsgResult::Ok);
    click(w, "BtnGuardar");
    EXPECT_EQ(m_dialogs.texts(), QStringList{QStringLiteral("No se guardo el reporte en el sistema")});
    EXPECT_EQ(botones(w), QStringLiteral("----GC-"));
    // The window remains in new-definition mode, so the same text can be placed again.
    EXPECT_TRUE(w.nuevo());

    // A failed insert keeps the text too; the server's refusal reads as a Spanish sentence with the
    // server's words after it, never the statement with the text.
    ASSERT_TRUE(PgCluster::instance().psql(QStringLiteral(
        "CREATE FUNCTION public.sin_rechazados() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.nombre = "
        "'Rechazado' THEN RAISE EXCEPTION 'permission denied for table reporte' USING ERRCODE = '42501'; END IF; "
        "RETURN NEW; END $$; CREATE TRIGGER sin_rechazados BEFORE INSERT ON reportes.reporte FOR EACH ROW EXECUTE "
        "FUNCTION public.sin_rechazados();")));
    // Kept to prove that neither the failed insert nor the refused name alters the box.
    const QString texto = caja->toPlainText();
    ubicar(QStringLiteral("Servicios"), QStringLiteral("Rechazado"));
    m_dialogs.answer(MsgResult::Ok);
    click(w, "BtnGuardar");
    const QString error = m_dialogs.texts().last();
    EXPECT_EQ(error, QStringLiteral("Error al guardar el reporte\r\nEl usuario de la sesión no tiene permiso para "
                                    "esta operación.\r\nDetalle del servidor: permission denied for table reporte"));
    EXPECT_FALSE(error.contains(QStringLiteral("INSERT")) || error.contains(QStringLiteral("O'Brien")))
        << error.toStdString();
    EXPECT_EQ(botones(w), QStringLiteral("----GC-"));
    EXPECT_EQ(caja->toPlainText(), texto);

    // A name longer than its column is refused by the placement itself, before anything is sent.
    m_dialogs.clear();
    // The 256-character name is refused inside the placement window, which stays open until
    // Cancelar. Its box comes before the "No se guardo" box, hence two Oks.
    alAbrirModal([](QWidget* m) {
        teclear(hijo(*m, "TxtNombreReporte"), QString(256, QLatin1Char('x')));
        click(*m, "BtnAceptar");
        EXPECT_TRUE(m->isVisible());
        click(*m, "BtnCancelar");
    });
    m_dialogs.answer(MsgResult::Ok).answer(MsgResult::Ok);
    click(w, "BtnGuardar");
    EXPECT_EQ(m_dialogs.texts(),
              (QStringList{QStringLiteral("El nombre del reporte tiene 256 caracteres; el máximo es 255, es necesario "
                                          "cambiar el nombre y reintentar nuevamente"),
                           QStringLiteral("No se guardo el reporte en el sistema")}));
    EXPECT_EQ(caja->toPlainText(), texto);

    // Dropping the trigger lets the final insert through.
    ASSERT_TRUE(PgCluster::instance().psql(QStringLiteral("DROP TRIGGER sin_rechazados ON reportes.reporte;")));
    ubicar(QStringLiteral("Análisis"), QStringLiteral("Análisis de O'Brien"));
    m_dialogs.answer(MsgResult::Ok);
    click(w, "BtnGuardar");
    EXPECT_EQ(m_dialogs.texts().last(), QStringLiteral("Reporte guardado con éxito"));
    // Typed accents are dropped from the name; the first section of the module was chosen.
    EXPECT_EQ(definicion(QStringLiteral("Analisis de O'Brien")),
              QStringLiteral("5|1|<?xml version=\"1.0\"?><Reporte>\r\n<Titulo>O'Brien \\ x</Titulo>\r\n</Reporte>"));
    EXPECT_EQ(botones(w), QStringLiteral("NMEI--S"));
    EXPECT_TRUE(hijo(w, "LstReporte")->isEnabled());
    // 32 plus the one saved definition.
    EXPECT_EQ(hijo<QTreeWidget>(w, "LstReporte")->topLevelItemCount(), 33);
}

TEST_F(Reportes, DeletingTheLastDefinitionLeavesAnEmptyList) {
    // Leaves exactly one definition so the delete empties the list.
    ASSERT_TRUE(PgCluster::instance().psql(
        QStringLiteral("DELETE FROM reportes.reporte WHERE nombre <> 'Listado de Series';")));
    frmGrabaReporte w;
    w.show();
    // Column 0 holds the identifier that the final message quotes.
    const QString id = hijo<QTreeWidget>(w, "LstReporte")->topLevelItem(0)->text(0);
    // No answers the first confirmation, so nothing is deleted and the list still has 1 row. Yes
    // answers the second confirmation, and Ok answers the message that the definition was deleted.
    m_dialogs.answer(MsgResult::No).answer(MsgResult::Yes).answer(MsgResult::Ok);
    click(w, "BtnEliminar");
    EXPECT_EQ(hijo<QTreeWidget>(w, "LstReporte")->topLevelItemCount(), 1);
    click(w, "BtnEliminar");
    // Two confirmations and one done message; the one answered No leaves no other box.
    ASSERT_EQ(m_dialogs.shown().size(), 3u);
    EXPECT_EQ(m_dialogs.shown()[0].text,
              QStringLiteral("¿ Desea eliminar del sistema el reporte \"Listado de Series\" ?"));
    EXPECT_EQ(m_dialogs.shown()[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(m_dialogs.shown()[2].text,
              QStringLiteral("El reporte ") + id +
                  QStringLiteral(" llamado \"Listado de Series\" fue eliminado del sistema"));
    EXPECT_EQ(hijo<QTreeWidget>(w, "LstReporte")->topLevelItemCount(), 0);
    EXPECT_TRUE(hijo<QPlainTextEdit>(w, "txtReporte")->toPlainText().isEmpty());
    // With an empty list, only Nuevo, Importar and Salir remain usable.
    EXPECT_EQ(botones(w), QStringLiteral("N--I--S"));
    EXPECT_EQ(PgCluster::instance().scalar(QStringLiteral("SELECT count(*) FROM reportes.reporte")),
              QStringLiteral("0"));
}

// The cases follow the order of the checks. "123" is refused as numeric before the missing module
// is noticed, and the 256-character name before any lookup. Module, section and name checks come
// after these.
TEST_F(Reportes, PlacementChecksInOrder) {
    const QString titulo = QStringLiteral("Módulo de Administración");
    const QString numerico = QStringLiteral(
        "El nombre del reporte no debe ser numérico, es necesario cambiar el nombre y reintentar nuevamente");
    // Each message names where the name already exists. A name is found in another module, not
    // only in the chosen one: the first use is typed under Inventario and found under Análisis.
    auto usado = [](const char* modulo, const char* seccion) {
        return QStringLiteral("Ya existe un reporte con ése nombre para el módulo de \"") + QString::fromUtf8(modulo) +
               QStringLiteral("\" sección \"") + QString::fromUtf8(seccion) +
               QStringLiteral("\"\r\nEs necesario que cambie el nombre y reintente nuevamente");
    };
    const QString seccion = QStringLiteral("Es necesario indicar una sección para el reporte");
    const QString nombre = QStringLiteral("Es necesario colocar el nombre del reporte");
    struct Caso {
        const char* modulo; // nullptr: the prompt stays chosen
        QString typed;
        QString mensaje; // empty: accepted
        QString titulo;
    };
    // The first five refusals carry the title "Módulo de Administración". The missing-section and
    // missing-name refusals carry the program title.
    const Caso casos[] = {
        {nullptr, QStringLiteral("123"), numerico, titulo},
        {"Análisis", QStringLiteral("1,5"), numerico, titulo},
        {"Inventario", QStringLiteral("listado de AUTORES"),
         usado("Análisis", "Listado sobre catálogos de autoridades"), titulo},
        {"Adquisiciones", QStringLiteral("Ejemplares Perdidos"),
         usado("Inventario", "Estadísticas del mod. de inventario"), titulo},
        // Longer than the column: refused before the name is looked up.
        {"Servicios", QString(256, QLatin1Char('x')),
         QStringLiteral("El nombre del reporte tiene 256 caracteres; el máximo es 255, es necesario cambiar el "
                        "nombre y reintentar nuevamente"),
         titulo},
        {nullptr, QStringLiteral("Reporte nuevo"), seccion, kProgramTitle},
        {"Servicios", QString(), nombre, kProgramTitle},
        {"Servicios", QStringLiteral("   "), nombre, kProgramTitle},
        {"Servicios", QStringLiteral("Año Análisis Último"), QString(), QString()},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.typed.toStdString());
        // A fresh answer and a fresh window for each case, so no earlier choice carries over.
        UbicacionReporte u;
        frmModificaReporte w(u);
        w.show();
        auto* modulos = hijo<QComboBox>(w, "cmbModulo");
        EXPECT_EQ(modulos->currentText(), QStringLiteral("Selecciona un módulo..."));
        // The section combo is usable only once a module is chosen.
        EXPECT_FALSE(hijo(w, "cmbCarpeta")->isEnabled());
        if (c.modulo != nullptr) {
            modulos->setCurrentIndex(modulos->findText(QString::fromUtf8(c.modulo)));
            EXPECT_TRUE(hijo(w, "cmbCarpeta")->isEnabled());
        }
        teclear(hijo(w, "TxtNombreReporte"), c.typed);
        m_dialogs.clear();
        if (!c.mensaje.isEmpty()) {
            m_dialogs.answer(MsgResult::Ok);
        }
        click(w, "BtnAceptar");
        if (c.mensaje.isEmpty()) {
            EXPECT_TRUE(m_dialogs.shown().empty());
            EXPECT_EQ(w.result(), QDialog::Accepted);
            // Servicios with its first section gives 6 and 8. "Año Análisis Último" is kept as
            // "Año Analisis Ultimo": the accents go, the ñ stays.
            EXPECT_EQ(u.IdModuloReporte, 6);
            EXPECT_EQ(u.IdSeccionReporte, 8);
            EXPECT_EQ(u.NombreReporte, QStringLiteral("Año Analisis Ultimo"));
        } else {
            ASSERT_EQ(m_dialogs.shown().size(), 1u);
            EXPECT_EQ(m_dialogs.shown()[0].text, c.mensaje);
            EXPECT_EQ(m_dialogs.shown()[0].title, c.titulo);
            EXPECT_EQ(m_dialogs.shown()[0].icon, MsgIcon::Critical);
            EXPECT_TRUE(w.isVisible());
            // A refused placement leaves the answer incomplete and the window open for correction.
            EXPECT_FALSE(u.completa());
        }
    }
    // The modules offered, and what each way out leaves in the answer.
    UbicacionReporte u{5, 1, QStringLiteral("previo")};
    frmModificaReporte w(u);
    auto* modulos = hijo<QComboBox>(w, "cmbModulo");
    QStringList nombres;
    for (int i = 0; i < modulos->count(); ++i) {
        nombres << modulos->itemText(i);
    }
    EXPECT_EQ(nombres.join(QLatin1Char(',')),
              QStringLiteral("Selecciona un módulo...,Adquisiciones,Préstamo,Inventario,Análisis,Servicios"));
    // Both buttons are off in this window.
    EXPECT_FALSE(hijo(w, "cmdAbrir")->isEnabled());
    EXPECT_FALSE(hijo(w, "cmdModificar")->isEnabled());
    // cmdSalir_Click leaves the earlier answer as it was.
    w.cmdSalir_Click();
    EXPECT_EQ(u.NombreReporte, QStringLiteral("previo"));
    // BtnCancelar_Click clears the answer: incomplete, with module 0.
    w.BtnCancelar_Click();
    EXPECT_FALSE(u.completa());
    EXPECT_EQ(u.IdModuloReporte, 0);
}

TEST_F(Reportes, Screenshots) {
    const QString dir = QStringLiteral(V7_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    // Gives the path window a network-style working path to show in its capture.
    sesion().RutaTrabajo = QStringLiteral("\\\\servidor\\archivosv7\\");
    FrmRutaTrabajo ruta;
    ruta.show();
    EXPECT_TRUE(ruta.grab().save(dir + QStringLiteral("/ruta_trabajo.png")));
    frmGrabaReporte reportes;
    reportes.show();
    EXPECT_TRUE(reportes.grab().save(dir + QStringLiteral("/reportes.png")));
    UbicacionReporte u;
    frmModificaReporte ubicacion(u);
    ubicacion.show();
    auto* modulos = hijo<QComboBox>(ubicacion, "cmbModulo");
    modulos->setCurrentIndex(modulos->findText(QStringLiteral("Análisis")));
    hijo<QLineEdit>(ubicacion, "TxtNombreReporte")->setText(QStringLiteral("Listado de adquisiciones del mes"));
    EXPECT_TRUE(ubicacion.grab().save(dir + QStringLiteral("/modifica_reporte.png")));
    // Opening and capturing the three windows raises no box.
    EXPECT_TRUE(m_dialogs.shown().empty());
}

} // namespace
