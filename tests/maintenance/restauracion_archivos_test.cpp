// Restore tests: archives refused before anything changes, counts that disagree, an old engine's
// archive, a dump of an older server; and the readers of the dump and the roles file.
#include "tests/maintenance/restauracion_comun.h"

#include <tuple>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace v7;
using namespace v7::test;

namespace {

// Each broken archive is refused before anything changes: the database, its roles and the session stay
// as they were, and the message says why.
TEST_F(Restauracion, BrokenArchivesAreRefusedBeforeAnythingChanges) {
    // The cluster is shared by every test in the fixture. Each case below builds a broken copy of
    // one good archive and checks that nothing in the database, its roles or the session moved.
    auto& c = PgCluster::instance();
    // The good archive is taken before the marker schema exists, so a successful restore of it
    // drops schema extra. That is how the case-insensitive member at the end proves the restore
    // really ran.
    const QString bueno = respaldar(QStringLiteral("bueno.zip"));
    const Miembros m = miembros(bueno);
    // Every broken archive below replaces or removes one of the three members base.backup,
    // checksum.dat and rolesv7.sql, so the good one must hold exactly those three.
    ASSERT_EQ(m.size(), 3);
    // The raw dump bytes feed both the structure checks and the truncated or altered base.backup
    // members; none of the cases changes this buffer itself.
    const QByteArray volcado = miembro(bueno, QStringLiteral("base.backup"));
    // The dump's header holds the archive format version right after "PGDMP": 1.16 is newer than 15 reads.
    QByteArray posterior = volcado;
    // Only the copy is changed; volcado stays whole for the structure table and the truncation
    // case.
    posterior[6] = char(16);
    // The bytes of the whole zip file, not of one member, so the change below breaks the zip's own
    // integrity check rather than the dump.
    QByteArray dañado = leer(bueno);
    {
        // A byte changed inside base.backup's compressed data: the zip's CRC no longer matches.
        const qsizetype i = dañado.indexOf("base.backup") + 400;
        // XOR with a non-zero mask always changes the byte, so the CRC stored for base.backup
        // cannot match its data any more.
        dañado[i] = char(dañado[i] ^ 0x5A);
    }
    // The marker is created after the backup and lives in no archive: 'intacta' must survive every
    // refusal, and only a restore that really replaces the database removes it.
    ASSERT_TRUE(c.psql(QStringLiteral("CREATE SCHEMA extra; CREATE TABLE extra.marca (t text); INSERT INTO "
                                      "extra.marca VALUES ('intacta');")));
    // Snapshot of the server's roles, compared after each refusal to show the roles file was never
    // run.
    const QString rolesAntes = roles();

    // The dump's own structure, read without decompressing: whole, cut short, with a byte added, without its
    // header, cut in its table of contents.
    {
        // One row per dump variant with the three flags examinarVolcado must report for it.
        struct Estructura {
            const char* nombre;
            QByteArray datos;
            bool reconocida, conDesplazamientos, completa;
        };
        // Dropping or adding a single byte keeps the header readable, so the dump is still
        // recognised and its offsets are known, but completa turns false. mid(5) removes the five
        // "PGDMP" bytes and left(200) stops inside the table of contents, so neither is
        // recognised.
        const Estructura estructuras[] = {
            {"whole", volcado, true, true, true},
            {"one byte short", volcado.chopped(1), true, true, false},
            {"last 100 bytes missing", volcado.chopped(100), true, true, false},
            {"one byte more", volcado + '\0', true, true, false},
            {"without its magic", volcado.mid(5), false, false, false},
            {"cut in its table of contents", volcado.left(200), false, false, false},
        };
        // Every variant is written over the same file, so each check reads only its own bytes.
        for (const Estructura& k : estructuras) {
            SCOPED_TRACE(k.nombre);
            const QString ruta = m_dir.file(QStringLiteral("volcado"));
            escribir(ruta, k.datos);
            const EstructuraVolcado e = examinarVolcado(ruta);
            EXPECT_EQ(e.reconocida, k.reconocida) << e.motivo.toStdString();
            EXPECT_EQ(e.conDesplazamientos, k.conDesplazamientos) << e.motivo.toStdString();
            EXPECT_EQ(e.completa, k.completa) << e.motivo.toStdString();
            // motivo is empty exactly when the dump is complete: an incomplete one must always say
            // why, and a whole one must give no reason.
            EXPECT_EQ(e.motivo.isEmpty(), k.completa);
        }
    }

    // hacer writes the broken archive at the path it is given; mensaje is matched with startsWith,
    // because each refusal goes on with further text.
    struct Caso {
        const char* nombre;
        std::function<void(const QString&)> hacer;
        QString mensaje; // the beginning of the refusal
    };
    // Shared by the truncation case and by any other case whose damage lies inside the dump.
    const QString dañadoTxt = QStringLiteral("El archivo base.backup del respaldo está dañado o incompleto");
    // The two version cases, a newer dump format and a newer engine line, share this refusal.
    const QString posteriorTxt = QStringLiteral("No se puede montar el respaldo debido a que la versión instalada de");
    const Caso casos[] = {
        {"truncated base.backup",
         [&](const QString& z) {
             // The zip is rebuilt around the shortened member, so its CRC is right; only the
             // dump's own structure shows that 300 bytes are missing.
             hacerZip(z, cambiar(m, QStringLiteral("base.backup"), volcado.left(volcado.size() - 300)));
         },
         dañadoTxt},
        {"no base.backup", [&](const QString& z) { hacerZip(z, cambiar(m, QStringLiteral("base.backup"), {})); },
         QStringLiteral("El archivo del respaldo no contiene el archivo base.backup")},
        {"no checksum.dat", [&](const QString& z) { hacerZip(z, cambiar(m, QStringLiteral("checksum.dat"), {})); },
         QStringLiteral("El archivo del respaldo no contiene el archivo checksum.dat")},
        {"checksum.dat in plain text",
         [&](const QString& z) {
             // Readable lines with CRLF endings instead of enciphered ones: the reader must refuse
             // text it cannot decipher, not take it as counts.
             hacerZip(
                 z, cambiar(m, QStringLiteral("checksum.dat"), "catalogos.usuarios#5\r\nprestamo.devoluciones#0\r\n"));
         },
         QStringLiteral("El archivo checksum.dat del respaldo no es válido")},
        {"checksum.dat naming a table that is SQL",
         [&](const QString& z) {
             // This line is enciphered the way the kit writes it, but it names a table with SQL in
             // it. It must be refused as invalid, so the table name is checked after decoding.
             hacerZip(z,
                      cambiar(m, QStringLiteral("checksum.dat"),
                              cifrarConClave(QStringLiteral("catalogos.usuarios; DROP TABLE x#5"), false).toLatin1() +
                                  "\r\n"));
         },
         QStringLiteral("El archivo checksum.dat del respaldo no es válido")},
        {"dump of a newer pg_dump",
         [&](const QString& z) { hacerZip(z, cambiar(m, QStringLiteral("base.backup"), posterior)); }, posteriorTxt},
        {"engine line of a newer server",
         [&](const QString& z) {
             // The first four lines of the good file are kept and re-enciphered one by one, each
             // ending in CRLF, as the kit writes them.
             QByteArray ck;
             for (const QString& l : lineasDescifradas(miembro(bueno, QStringLiteral("checksum.dat"))).mid(0, 4)) {
                 ck += cifrarConClave(l, false).toLatin1() + "\r\n";
             }
             // A fifth line names an engine newer than the installed one, which must give the same
             // refusal as a dump of a newer pg_dump.
             ck += cifrarConClave(QStringLiteral("POSTGRESQL 99.1"), false).toLatin1() + "\r\n";
             hacerZip(z, cambiar(m, QStringLiteral("checksum.dat"), ck));
         },
         posteriorTxt},
        {"zip failing the archiver's test", [&](const QString& z) { escribir(z, dañado); },
         QStringLiteral("El archivo del respaldo está dañado, no pasó la prueba de integridad")},
        {"roles file that psql would read otherwise than the kit",
         [&](const QString& z) {
             // The appended statements are split by a bare CR, which psql and the kit's own reader
             // do not split the same way. The whole file is refused, and the message says none of
             // it was run.
             hacerZip(z, cambiar(m, QStringLiteral("rolesv7.sql"),
                                 miembro(bueno, QStringLiteral("rolesv7.sql")) + "CREATE ROLE x;\rALTER ROLE x;\n"));
         },
         QStringLiteral("El archivo rolesv7.sql del respaldo no se puede usar, no se ejecutó nada de él")},
        {"not a zip at all", [&](const QString& z) { escribir(z, "PK nothing"); },
         QStringLiteral("El archivo del respaldo está dañado, no pasó la prueba de integridad")},
        {"no such file", [](const QString&) {}, QStringLiteral("No existe el archivo del respaldo ")},
    };
    // Numbers the archives roto1.zip, roto2.zip and so on, so no case reads a file left by an
    // earlier one.
    int n = 0;
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nombre);
        // For "no such file" hacer writes nothing, so this path does not exist when the restore
        // runs.
        const QString z = m_dir.file(QStringLiteral("roto%1.zip").arg(++n));
        k.hacer(z);
        // Warnings from the previous case are dropped, so the emptiness check below sees only this
        // restore's warnings.
        m_avisos.clear();
        // Recorded before the restore, because a refusal must leave the flag as it was, true or
        // false.
        const bool validaAntes = sesion().BaseDatosValida;
        const ResultadoRestauracion r = restaurar(z);
        EXPECT_FALSE(r.ok);
        // rechazado marks a refusal made before anything changed. The counts test shows the other
        // outcome, a failed load with rechazado false.
        EXPECT_TRUE(r.rechazado);
        EXPECT_TRUE(r.mensaje.texto.startsWith(k.mensaje)) << r.mensaje.texto.toStdString();
        // Every refusal, whatever its cause, ends by saying the database was not modified.
        EXPECT_TRUE(r.mensaje.texto.endsWith(QStringLiteral("La base de datos no fue modificada.")))
            << r.mensaje.texto.toStdString();
        EXPECT_TRUE(m_avisos.isEmpty()) << m_avisos.join(QLatin1Char('|')).toStdString();
        // Zero means the restore never reached the point where it asks about zones.
        EXPECT_EQ(m_zonasPedidas, 0);
        EXPECT_EQ(c.scalar(QStringLiteral("SELECT t FROM extra.marca")), QStringLiteral("intacta"));
        EXPECT_EQ(roles(), rolesAntes);
        EXPECT_EQ(sesion().BaseDatosValida, validaAntes);
        // The main connection is still open: a refusal must not close or replace it.
        EXPECT_TRUE(sesion().ConexionPrincipal && sesion().ConexionPrincipal->isOpen());
        // No extraction folder is left under the temporary path, and no restore mark is left for a
        // later session to find.
        EXPECT_FALSE(QFileInfo::exists(sesion().RutaTemporal + kCarpetaRestauracion));
        EXPECT_FALSE(leerMarcaRestauracion().has_value());
    }

    // A member whose name differs only in case is found: the archive is accepted and restored.
    const QString mayusculas = m_dir.file(QStringLiteral("mayusculas.zip"));
    // cambiar's fourth argument renames the member, so the good checksum.dat sits in the zip as
    // Checksum.dat.
    hacerZip(mayusculas, cambiar(m, QStringLiteral("checksum.dat"), miembro(bueno, QStringLiteral("checksum.dat")),
                                 QStringLiteral("Checksum.dat")));
    const ResultadoRestauracion r = restaurar(mayusculas);
    EXPECT_TRUE(r.ok) << r.mensaje.texto.toStdString() << m_avisos.join(QLatin1Char('|')).toStdString();
    // Schema extra is gone, which proves the database really was replaced from the archive.
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT count(*) FROM pg_namespace WHERE nspname = 'extra'")),
              QStringLiteral("0"));
}

// Looks the account up with getpwnam; uid_t(-1) means no such user, which callers assert against
// before use.
uid_t uidDe(const QString& usuario) {
    const passwd* pw = ::getpwnam(usuario.toLocal8Bit().constData());
    // The uid is copied out at once, because getpwnam returns storage that later calls may
    // overwrite.
    return pw != nullptr ? pw->pw_uid : uid_t(-1);
}

// lchown changes a link itself, not what it points to; gid_t(-1) leaves the group unchanged. True
// only when the call returned 0.
bool cambiarDueno(const QString& ruta, uid_t uid) {
    return ::lchown(QFile::encodeName(ruta).constData(), uid, gid_t(-1)) == 0;
}

// chmod follows links; here it is used only on real files and folders. True on success.
bool cambiarModo(const QString& ruta, mode_t modo) {
    return ::chmod(QFile::encodeName(ruta).constData(), modo) == 0;
}

// An archive that another OS user could have changed or swapped is refused before anything is extracted or
// dropped: owned by another user, writable by others, in a folder of another user or one that others may write
// (a link planted there neither); the message names the file or folder and says where to put the archive. A
// root's archive in a folder others may write only with the sticky bit restores. Through the window, the same.
TEST_F(Restauracion, ArchivesAnotherUserCouldChangeAreRefused) {
    // The same good archive is copied into folders of different owners and modes; each case must
    // be refused before the marker schema or the roles change.
    auto& c = PgCluster::instance();
    const QString bueno = respaldar(QStringLiteral("bueno.zip"));
    ASSERT_TRUE(c.psql(QStringLiteral("CREATE SCHEMA extra; CREATE TABLE extra.marca (t text); INSERT INTO "
                                      "extra.marca VALUES ('intacta');")));
    const QString rolesAntes = roles();
    // "nobody" serves as the other OS user; the ASSERT stops the test on a system without it
    // rather than passing wrong uids to lchown.
    const uid_t otro = uidDe(QStringLiteral("nobody"));
    ASSERT_NE(otro, uid_t(-1));
    // carpeta (made anew, mode 0755) and the archive in it, copied from the good one.
    auto colocar = [&](const QString& carpeta, mode_t modo) {
        // mkpath creates the folder, then chmod sets it to the mode given, for example 0777 for
        // "abierta" or 01777 for "comun". The archive is a byte copy of the good one.
        QDir().mkpath(m_dir.file(carpeta));
        EXPECT_TRUE(cambiarModo(m_dir.file(carpeta), modo));
        const QString z = m_dir.file(carpeta + QStringLiteral("/respaldo.zip"));
        EXPECT_TRUE(QFile::copy(bueno, z));
        return z;
    };
    // Every refusal ends with this advice, then a blank line and the sentence about the database.
    const QString copiar = QStringLiteral(" Copie el archivo del respaldo a una carpeta en la que solo root pueda "
                                          "escribir y restáurelo desde ahí.");
    // preparar returns the archive's path. motivo builds the expected reason from that path, since
    // most reasons repeat it.
    struct Caso {
        const char* nombre;
        std::function<QString()> preparar;             // the archive's path
        std::function<QString(const QString&)> motivo; // the refusal's words, of the archive's path
    };
    const Caso casos[] = {
        {"owned by another user",
         [&] {
             // Each case uses its own folder, so one case's modes or owners cannot affect another
             // case.
             const QString z = colocar(QStringLiteral("a"), 0755);
             EXPECT_TRUE(cambiarDueno(z, otro));
             return z;
         },
         [](const QString& z) {
             return QStringLiteral("el archivo ") + z + QStringLiteral(" pertenece al usuario \"nobody\"");
         }},
        {"writable by others",
         [&] {
             const QString z = colocar(QStringLiteral("b"), 0755);
             // The folder stays 0755 while the file becomes 0666, so the reason names the file,
             // not its folder.
             EXPECT_TRUE(cambiarModo(z, 0666));
             return z;
         },
         [](const QString& z) { return QStringLiteral("cualquier usuario puede escribir en el archivo ") + z; }},
        {"in a folder others may write", [&] { return colocar(QStringLiteral("abierta"), 0777); },
         [](const QString& z) {
             // QFileInfo(z).path() is the folder holding the archive, which is what the reason
             // names here.
             return QStringLiteral("cualquier usuario puede escribir en la carpeta ") + QFileInfo(z).path();
         }},
        {"in a folder its group may write", [&] { return colocar(QStringLiteral("grupo"), 0770); },
         [](const QString& z) {
             // 0770 leaves others out but lets the folder's group write; the expected text names
             // that group, root.
             return QStringLiteral("el grupo \"root\" puede escribir en la carpeta ") + QFileInfo(z).path();
         }},
        {"in a folder of another user",
         [&] {
             // Only the parent "ajena" is given to nobody; "dentro" stays 0755. The refusal naming
             // the parent shows that the check goes up through the folders above the archive.
             const QString z = colocar(QStringLiteral("ajena/dentro"), 0755);
             EXPECT_TRUE(cambiarDueno(m_dir.file(QStringLiteral("ajena")), otro));
             return z;
         },
         [this](const QString&) {
             // cleanPath gives the folder in the form the message prints, without a trailing slash
             // or doubled separators.
             return QStringLiteral("la carpeta ") + QDir::cleanPath(m_dir.file(QStringLiteral("ajena"))) +
                    QStringLiteral(" pertenece al usuario \"nobody\"");
         }},
        {"through a link planted in a sticky folder",
         [&] {
             // With the sticky bit others cannot rename someone else's file, but they can still
             // plant a new link. A link is refused for being a link, even though it points at the
             // good archive.
             QDir().mkpath(m_dir.file(QStringLiteral("pegajosa")));
             EXPECT_TRUE(cambiarModo(m_dir.file(QStringLiteral("pegajosa")), 01777));
             EXPECT_TRUE(QFile::link(bueno, m_dir.file(QStringLiteral("pegajosa/enlace.zip"))));
             return m_dir.file(QStringLiteral("pegajosa/enlace.zip"));
         },
         [](const QString& z) {
             // The reason starts with a capital here, unlike the other reasons, and still follows
             // the "path: " prefix checked below.
             return QStringLiteral("El archivo ") + z +
                    QStringLiteral(" es un enlace simbólico; por seguridad no se sigue.");
         }},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nombre);
        const QString z = k.preparar();
        m_avisos.clear();
        const ResultadoRestauracion r = restaurar(z);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.rechazado);
        // The expected text is "No se restaura el respaldo", the path, ": ", then the case's
        // reason.
        EXPECT_TRUE(r.mensaje.texto.startsWith(QStringLiteral("No se restaura el respaldo ") + z +
                                               QStringLiteral(": ") + k.motivo(z)))
            << r.mensaje.texto.toStdString();
        // The advice is followed by CRLF CRLF and the closing sentence, the same ending the
        // broken-archive refusals have.
        EXPECT_TRUE(r.mensaje.texto.endsWith(copiar + QStringLiteral("\r\n\r\nLa base de datos no fue modificada.")))
            << r.mensaje.texto.toStdString();
        EXPECT_EQ(c.scalar(QStringLiteral("SELECT t FROM extra.marca")), QStringLiteral("intacta"));
        EXPECT_EQ(roles(), rolesAntes);
        EXPECT_EQ(m_zonasPedidas, 0);
        EXPECT_FALSE(QFileInfo::exists(sesion().RutaTemporal + kCarpetaRestauracion));
        EXPECT_FALSE(leerMarcaRestauracion().has_value());
    }

    // The window shows the refusal; nothing is asked about sessions or zones.
    {
        // The dialogs are answered Yes and then Ok. Exactly two shown means the refusal came right
        // after the first question, with nothing asked about sessions or zones.
        ScriptedDialogs dialogs;
        FrmBase w;
        w.show();
        // The archive still lies in the 0777 folder "abierta" from the case table, so the window
        // must refuse it too.
        hijo<QLineEdit>(w, "TxtRutaRespaldo")->setText(m_dir.file(QStringLiteral("abierta/respaldo.zip")));
        dialogs.answer(MsgResult::Yes).answer(MsgResult::Ok);
        click(w, "BtnMontar");
        ASSERT_EQ(dialogs.shown().size(), 2u) << dialogs.texts().join(QLatin1Char('|')).toStdString();
        // The second dialog is the refusal, shown with the critical icon.
        EXPECT_EQ(dialogs.shown()[1].icon, MsgIcon::Critical);
        EXPECT_TRUE(dialogs.shown()[1].text.startsWith(QStringLiteral("No se restaura el respaldo ")))
            << dialogs.shown()[1].text.toStdString();
        EXPECT_EQ(c.scalar(QStringLiteral("SELECT t FROM extra.marca")), QStringLiteral("intacta"));
    }

    // Root's archive in a folder that others may write only with the sticky bit: nobody else can rename it.
    const ResultadoRestauracion r = restaurar(colocar(QStringLiteral("comun"), 01777));
    EXPECT_TRUE(r.ok) << r.mensaje.texto.toStdString() << m_avisos.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT count(*) FROM pg_namespace WHERE nspname = 'extra'")),
              QStringLiteral("0"));
}

// An installation folder that belongs to the server's OS user: the restore runs none of its programs (each a
// stand-in that would leave a mark) and says which folder, before anything changes.
TEST_F(Restauracion, AnInstallationOfAnotherUserRunsNothing) {
    auto& c = PgCluster::instance();
    const QString archivo = respaldar(QStringLiteral("bueno.zip"));
    const QString marca = m_dir.file(QStringLiteral("marca"));
    // The trailing slash lets the paths below be built by appending "bin" and "bin/" with no
    // separator.
    const QString instalacion = m_dir.file(QStringLiteral("instalacion/"));
    QDir().mkpath(instalacion + QStringLiteral("bin"));
    for (const char* programa : {"pg_config", "psql", "pg_restore"}) {
        const QString ruta = instalacion + QStringLiteral("bin/") + QString::fromLatin1(programa);
        // Each program is a shell script that creates marca. If any of them ran, even pg_config,
        // the file exists afterwards.
        escribir(ruta, QByteArrayLiteral("#!/bin/sh\ntouch '") + QFile::encodeName(marca) + "'\n");
        ASSERT_TRUE(cambiarModo(ruta, 0755));
    }
    // Only the installation folder changes owner; bin and the scripts stay with the test's user.
    // The refusal must therefore come from checking the folder above bin.
    ASSERT_TRUE(cambiarDueno(instalacion, uidDe(c.osOwner())));
    auto& s = sesion();
    // Both the chosen path and every installed path point at this folder, so the restore has no
    // other installation to fall back on.
    s.RutaPostgres = instalacion;
    s.RutasInstaladas.fill(instalacion);
    const QString rolesAntes = roles();

    const ResultadoRestauracion r = restaurar(archivo);
    EXPECT_TRUE(r.rechazado);
    // The message names the bin folder it would have run from, then the owning folder after
    // cleanPath, which removes the trailing slash.
    EXPECT_TRUE(r.mensaje.texto.startsWith(QStringLiteral("No se ejecutó ningún programa de la carpeta ") +
                                           instalacion + QStringLiteral("bin: la carpeta ") +
                                           QDir::cleanPath(instalacion) + QStringLiteral(" pertenece al usuario \"") +
                                           c.osOwner() + QLatin1Char('"')))
        << r.mensaje.texto.toStdString();
    EXPECT_TRUE(r.mensaje.texto.endsWith(QStringLiteral("La base de datos no fue modificada.")));
    // No marca file means none of the three programs ran, not even to learn the version.
    EXPECT_FALSE(QFileInfo::exists(marca));
    EXPECT_EQ(roles(), rolesAntes);
    EXPECT_FALSE(leerMarcaRestauracion().has_value());
}

// Counts in checksum.dat that the dump does not hold are caught only after the load: a failed restore
// with its message, never the success message.
TEST_F(Restauracion, CountsThatDisagreeEndAsAFailedRestore) {
    const QString bueno = respaldar(QStringLiteral("bueno.zip"));
    QStringList lineas = lineasDescifradas(miembro(bueno, QStringLiteral("checksum.dat")));
    // The good archive counts 5 users in its first line; the ASSERT pins the line the next
    // statement changes.
    ASSERT_EQ(lineas.value(0), QStringLiteral("catalogos.usuarios#5"));
    // The count becomes 1250 and every line is enciphered again, so the archive passes all checks
    // made before the load.
    lineas[0] = QStringLiteral("catalogos.usuarios#1250");
    QByteArray ck;
    for (const QString& l : lineas) {
        ck += cifrarConClave(l, false).toLatin1() + "\r\n";
    }
    const QString malo = m_dir.file(QStringLiteral("conteo.zip"));
    hacerZip(malo, cambiar(miembros(bueno), QStringLiteral("checksum.dat"), ck));
    // Set false before the restore, so the check at the end shows a failed load does not set the
    // flag to true.
    sesion().BaseDatosValida = false;
    const ResultadoRestauracion r = restaurar(malo);
    EXPECT_FALSE(r.ok);
    // The load ran, so this is not a refusal. The message states that the database was emptied and
    // must be restored again.
    EXPECT_FALSE(r.rechazado);
    // integridad holds no value in this failed restore.
    EXPECT_FALSE(r.integridad.has_value());
    EXPECT_EQ(r.mensaje.texto,
              QStringLiteral("Al parecer la restauración no se realizó correctamente ya que el respaldo "
                             "contenía 1250 registros en la tabla catalogos.usuarios mientras que en la base "
                             "de datos solo hay 5 registros.\r\nSe recomienda eliminar la base de datos y "
                             "restaurarla nuevamente\r\n\r\nLa base de datos se vació para montar el respaldo y la "
                             "restauración no terminó: es necesario restaurar nuevamente el respaldo."));
    EXPECT_FALSE(sesion().BaseDatosValida); // kept: the dates were not stored either
    // FECHARESTAURACION is not written, which matches the flag staying false.
    EXPECT_EQ(PgCluster::instance().scalar(QStringLiteral("SELECT count(*) FROM config_veliro.configuracion WHERE "
                                                          "descripcion = 'FECHARESTAURACION'")),
              QStringLiteral("0"));
}

// checksum.dat without its last line, or with another engine line.
QByteArray checksumConMotor(const QString& archivo, const QString& motor) {
    // Keeps the first four deciphered lines and adds motor when it is not empty. An empty motor
    // therefore yields a four-line file with no engine line.
    QByteArray ck;
    QStringList lineas = lineasDescifradas(miembro(archivo, QStringLiteral("checksum.dat"))).mid(0, 4);
    if (!motor.isEmpty()) {
        lineas << motor;
    }
    for (const QString& l : lineas) {
        ck += cifrarConClave(l, false).toLatin1() + "\r\n";
    }
    return ck;
}

// A backup of the old engine (or one that does not say) gets the full-text objects on this engine.
TEST_F(Restauracion, OldEngineArchiveGetsTheFullTextUpgrade) {
    // Author 1 is named by the @@AU1! references in tags 100 and 520; tag 130 holds "@@12" with no
    // closing "!".
    auto& c = PgCluster::instance();
    ASSERT_TRUE(c.psql(
        QStringLiteral("INSERT INTO catalogos.autoridades (idautoridad, autoridad) VALUES (1, 'Cervántes Saavedra');"
                       "INSERT INTO analisis.etiquetasmarc (idficha, numetiqueta, contenido) VALUES "
                       "(1, 100, 'Ver @@AU1! y más'), (1, 130, 'Autor @@12 sin cierre'), (1, 520, 'Nota! @@AU1! fin'),"
                       "(1, 8, 'Lugar'), (1, 999, 'Otro');")));
    // The archive made here is rewritten for each case only in checksum.dat and rolesv7.sql; the
    // dump itself stays the same.
    const QString bueno = respaldar(QStringLiteral("ocho.zip"));
    // Both an explicit 8.4 engine line and a missing one must take the old-engine path.
    const std::pair<const char*, QString> casos[] = {{"engine-8 line", QStringLiteral("POSTGRESQL 8.4.2")},
                                                     {"no engine line", QString()}};
    for (const auto& [nombre, motor] : casos) {
        SCOPED_TRACE(nombre);
        // The second restore finds pg_catalog.espanol left by the first.
        const QString z = m_dir.file(QString::fromLatin1(nombre) + QStringLiteral(".zip"));
        // Older pg_dumpall began the roles file with a \connect: never run, and not held against the archive.
        hacerZip(z, cambiar(cambiar(miembros(bueno), QStringLiteral("checksum.dat"), checksumConMotor(bueno, motor)),
                            QStringLiteral("rolesv7.sql"),
                            "\\connect postgres\n\n" + miembro(bueno, QStringLiteral("rolesv7.sql"))));
        // Cleared per case, so the emptiness check sees only this restore's warnings, including
        // any from the leading \connect.
        m_avisos.clear();
        const ResultadoRestauracion r = restaurar(z);
        ASSERT_TRUE(r.ok) << r.mensaje.texto.toStdString() << m_avisos.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(m_avisos.isEmpty()) << m_avisos.join(QLatin1Char('|')).toStdString();
        // The espanol configuration maps word tokens to both unaccent and spanish_stem, so
        // searches ignore accents.
        EXPECT_EQ(c.scalar(QStringLiteral("SELECT string_agg(DISTINCT d.dictname, ',') FROM pg_ts_config_map m JOIN "
                                          "pg_ts_config f ON f.oid = m.mapcfg JOIN pg_ts_dict d ON d.oid = m.mapdict "
                                          "WHERE f.cfgname = 'espanol' AND m.maptokentype = (SELECT tokid FROM "
                                          "ts_token_type('default') WHERE alias = 'word')")),
                  QStringLiteral("spanish_stem,unaccent"));
        // All five columns exist after the upgrade; string_agg with ORDER BY makes the expected
        // text independent of column order.
        EXPECT_EQ(c.scalar(QStringLiteral("SELECT string_agg(column_name, ',' ORDER BY column_name) FROM "
                                          "information_schema.columns WHERE table_schema = 'analisis' AND table_name "
                                          "= 'etiquetasmarc' AND column_name IN ('idxfti', 'etiquetasinfo', 'tipo', "
                                          "'idlink', 'tabla')")),
                  QStringLiteral("etiquetasinfo,idlink,idxfti,tabla,tipo"));
        // One trigger keeps idxfti current, and one index serves it.
        EXPECT_EQ(c.scalar(QStringLiteral("SELECT count(*) FROM pg_trigger WHERE tgname = 'tsvectorupdate'")),
                  QStringLiteral("1"));
        EXPECT_EQ(c.scalar(QStringLiteral("SELECT count(*) FROM pg_indexes WHERE indexname = 'idxfti_idx'")),
                  QStringLiteral("1"));
        // The upgrade records that full-text search is on.
        EXPECT_EQ(c.scalar(QStringLiteral("SELECT valor FROM config_veliro.configuracion WHERE descripcion = "
                                          "'ANA_FULLTEXTSEARCH'")),
                  QStringLiteral("1"));
        // References replaced by the catalogue's text; one without its closing "!" runs to the end and is
        // not written twice.
        EXPECT_EQ(c.scalar(QStringLiteral("SELECT string_agg(numetiqueta || '=' || tipo || ':' || etiquetasinfo, '|' "
                                          "ORDER BY idregistro) FROM analisis.etiquetasmarc")),
                  QStringLiteral("100=2:Ver Cervántes Saavedra y más|130=2:Autor @@12 sin cierre|"
                                 "520=8:Nota! Cervántes Saavedra fin|8=9:Lugar|999=0:Otro"));
        // The search vector, kept by the trigger, finds a word whatever its accents.
        EXPECT_EQ(c.scalar(QStringLiteral("SELECT count(*) FROM analisis.etiquetasmarc WHERE idxfti @@ "
                                          "to_tsquery('pg_catalog.espanol', 'cervantes')")),
                  QStringLiteral("2"));
        // An update after the restore goes through the trigger. Stored without an accent, the text
        // is still found with the accented "méxico", which shows unaccent applies on both sides.
        ASSERT_TRUE(c.psql(QStringLiteral("UPDATE analisis.etiquetasmarc SET etiquetasinfo = 'Lugar de Mexico' "
                                          "WHERE numetiqueta = 8;")));
        EXPECT_EQ(c.scalar(QStringLiteral("SELECT count(*) FROM analisis.etiquetasmarc WHERE idxfti @@ "
                                          "to_tsquery('pg_catalog.espanol', 'méxico')")),
                  QStringLiteral("1"));
    }
}

// A command line run by sh with the cluster's password in its environment; true when it exited 0.
bool shConClave(const QString& linea) {
    // PGPASSWORD goes only into this child's environment. Merged channels let readAll report
    // stdout and stderr together when the command fails.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), PgCluster::instance().password());
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), linea});
    // Success needs all three: the command finished within 120 seconds, did not crash, and exited
    // 0. A timeout or a signal counts as failure.
    const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok) {
        ADD_FAILURE() << linea.toStdString() << ": " << p.readAll().toStdString();
    }
    return ok;
}

// A dump whose work list holds the objects that every server has already (plpgsql as a language of its
// own, a schema public made by hand), as dumps of older servers do: they are left out and logged, and the
// restore ends without an error. Such a dump, written through a pipe, records no block offsets: it is read
// to its end before anything is dropped, and loaded by one job.
TEST_F(Restauracion, WorkListLeavesOutWhatTheServerHasAlready) {
    auto& c = PgCluster::instance();
    // A plpgsql function in the source database; after the restore it must run on the server's own
    // plpgsql.
    ASSERT_TRUE(c.psql(QStringLiteral("CREATE FUNCTION funciones.doble(integer) RETURNS integer LANGUAGE plpgsql AS "
                                      "'BEGIN RETURN 2 * $1; END';")));
    // This kit archive supplies checksum.dat and rolesv7.sql; its counts match because antigua is
    // loaded with the same data.
    const QString kit = respaldar(QStringLiteral("base.zip"));
    const QString plano = m_dir.file(QStringLiteral("plano.sql"));
    // A plain SQL dump lets the data go into a database shaped like an older server's.
    ASSERT_TRUE(herramientaPg(QStringLiteral("pg_dump"),
                              {QStringLiteral("-Fp"), QStringLiteral("-f"), plano, QStringLiteral("veliro7")}));
    // template0 gives antigua no extra objects from a changed template1.
    ASSERT_TRUE(c.psql(QStringLiteral("DROP DATABASE IF EXISTS antigua; CREATE DATABASE antigua TEMPLATE template0;"),
                       nullptr, QStringLiteral("postgres")));
    // plpgsql and schema public are rebuilt the way older servers had them, so a dump of antigua
    // lists them as ordinary objects to create.
    ASSERT_TRUE(c.psql(QStringLiteral("DROP EXTENSION plpgsql; DROP SCHEMA public; CREATE SCHEMA public;"
                                      "GRANT ALL ON SCHEMA public TO PUBLIC;"
                                      "COMMENT ON SCHEMA public IS 'esquema de siempre';"
                                      "CREATE FUNCTION public.plpgsql_call_handler() RETURNS language_handler AS "
                                      "'$libdir/plpgsql' LANGUAGE C;"
                                      "CREATE TRUSTED LANGUAGE plpgsql HANDLER public.plpgsql_call_handler;"),
                       nullptr, QStringLiteral("antigua")));
    // ON_ERROR_STOP makes any failed statement stop psql with a non-zero exit, failing the ASSERT.
    ASSERT_TRUE(herramientaPg(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                                                       QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"),
                                                       QStringLiteral("antigua"), QStringLiteral("-f"), plano}));
    const QString carpeta = m_dir.file(QStringLiteral("antigua/"));
    QDir().mkpath(carpeta);
    auto& pg = PgCluster::instance();
    // Writing through "| cat" makes pg_dump's output unseekable, so the custom-format dump cannot
    // record block offsets.
    ASSERT_TRUE(shConClave(process::shellQuote(pg.binFolder() + QStringLiteral("/pg_dump")) + QStringLiteral(" -h ") +
                           pg.host() + QStringLiteral(" -p ") + QString::number(pg.port()) +
                           QStringLiteral(" -U postgres -Fc antigua | cat > ") +
                           process::shellQuote(carpeta + QStringLiteral("base.backup"))));
    // antigua is dropped once dumped; only the archive built from its dump is restored.
    ASSERT_TRUE(c.psql(QStringLiteral("DROP DATABASE antigua;"), nullptr, QStringLiteral("postgres")));
    // Recognised but without offsets: the case the restore must read to the end first and load
    // with one job.
    const EstructuraVolcado e = examinarVolcado(carpeta + QStringLiteral("base.backup"));
    EXPECT_TRUE(e.reconocida);
    EXPECT_FALSE(e.conDesplazamientos);
    escribir(carpeta + QStringLiteral("checksum.dat"), miembro(kit, QStringLiteral("checksum.dat")));
    escribir(carpeta + QStringLiteral("rolesv7.sql"), miembro(kit, QStringLiteral("rolesv7.sql")));
    const QString archivo = m_dir.file(QStringLiteral("antigua.zip"));
    // empacar builds the zip from the three files, in the same shape as a kit archive.
    empacar(archivo, {carpeta + QStringLiteral("base.backup"), carpeta + QStringLiteral("rolesv7.sql"),
                      carpeta + QStringLiteral("checksum.dat")});

    const ResultadoRestauracion r = restaurar(archivo);
    ASSERT_TRUE(r.ok) << r.mensaje.texto.toStdString() << m_avisos.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(m_avisos.isEmpty()) << m_avisos.join(QLatin1Char('|')).toStdString();
    // The restore log is looked up by today's date, the day this restore ran.
    const QString log = QString::fromUtf8(leer(rutaLogRestauracion(QDate::currentDate())));
    for (const char* omitida :
         {"PROCEDURAL LANGUAGE - plpgsql", "FUNCTION public plpgsql_call_handler()", "SCHEMA - public"}) {
        // Each skipped object appears as "--- omitido: " followed by its TOC entry numbers and its
        // description. escape keeps the parentheses in the function's name literal.
        const QRegularExpression linea(QStringLiteral("--- omitido: \\d+; \\d+ \\d+ ") +
                                       QRegularExpression::escape(QString::fromUtf8(omitida)) + QLatin1Char(' '));
        EXPECT_TRUE(linea.match(log).hasMatch()) << omitida << "\n" << log.toStdString();
    }
    // The server's own plpgsql is the one the restored functions use; the dump's grants on public came back.
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT funciones.doble(21)")), QStringLiteral("42"));
    // A dependency of type 'e' means the language belongs to an extension, the server's own, not
    // the language the dump created.
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT count(*) FROM pg_language l JOIN pg_depend d ON d.objid = l.oid AND "
                                      "d.deptype = 'e' WHERE l.lanname = 'plpgsql'")),
              QStringLiteral("1"));
    // The dump's handler function was left out along with its language.
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT count(*) FROM pg_proc WHERE proname = 'plpgsql_call_handler' AND "
                                      "pronamespace = 'public'::regnamespace")),
              QStringLiteral("0"));
    // PUBLIC may create in public again: the dump's GRANT ALL TO PUBLIC ran on the server's own
    // public schema.
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT has_schema_privilege('public', 'public', 'CREATE')")),
              QStringLiteral("t"));
    // The archive's comment on public, not the one public had here.
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT obj_description('public'::regnamespace, 'pg_namespace')")),
              QStringLiteral("esquema de siempre"));
}

// Each statement lists the roles it names. Unquoted names fold to lower case (Lector becomes
// lector) and quoted names stay as written. PUBLIC and CURRENT_USER name no role. A quoted "to" in
// a column list or a table name is not read as the keyword. GRANTED BY, FOR ROLE and GROUP targets
// count, and the number of a large object does not.
TEST(RestauracionLectores, PrivilegeStatementsNameTheirRoles) {
    const std::pair<const char*, QStringList> casos[] = {
        {"GRANT SELECT ON TABLE adquis.t TO reportes_ro;", {QStringLiteral("reportes_ro")}},
        {"GRANT SELECT ON TABLE adquis.t TO g2 WITH GRANT OPTION;", {QStringLiteral("g2")}},
        {"GRANT SELECT(v) ON TABLE adquis.t TO \"O'Brien\";", {QStringLiteral("O'Brien")}},
        {"GRANT SELECT(\"to\") ON TABLE adquis.\"TO x\" TO \"Ana Admin\", Lector GRANTED BY dueno;",
         {QStringLiteral("Ana Admin"), QStringLiteral("lector"), QStringLiteral("dueno")}},
        {"REVOKE ALL ON SCHEMA public FROM PUBLIC;", {}},
        {"REVOKE ALL ON TABLE adquis.t FROM dueno_v7;", {QStringLiteral("dueno_v7")}},
        {"GRANT SELECT ON LARGE OBJECT 16399 TO reportes_ro;", {QStringLiteral("reportes_ro")}},
        {"ALTER DEFAULT PRIVILEGES FOR ROLE dueno_v7 IN SCHEMA adquis GRANT SELECT ON TABLES  TO reportes_ro;",
         {QStringLiteral("dueno_v7"), QStringLiteral("reportes_ro")}},
        {"ALTER DEFAULT PRIVILEGES FOR ROLE dueno_v7 REVOKE ALL ON FUNCTIONS FROM PUBLIC;",
         {QStringLiteral("dueno_v7")}},
        {"SET SESSION AUTHORIZATION g2;", {QStringLiteral("g2")}},
        {"RESET SESSION AUTHORIZATION;", {}},
        {"CREATE POLICY p ON catalogos.analistas FOR SELECT TO v7_usuario1, v7_usuario2 USING ((usuario = "
         "(SESSION_USER)::text));",
         {QStringLiteral("v7_usuario1"), QStringLiteral("v7_usuario2")}},
        {"GRANT ALL ON SCHEMA s TO CURRENT_USER;", {}},
        {"GRANT USAGE ON SCHEMA s TO GROUP grupo_viejo;", {QStringLiteral("grupo_viejo")}},
    };
    for (const auto& [sql, roles] : casos) {
        EXPECT_EQ(rolesDeSentencia(QString::fromUtf8(sql)), roles) << sql;
    }
}

// Only pg_restore's own error reports are quoted from a failed load, with the server's message and the statement
// under each; its verbose lines are not, though the objects they name hold "error" or "warning:".
TEST(RestauracionLectores, OnlyPgRestoresErrorLinesAreQuoted) {
    // One failed load: verbose "creating" and "processing" lines, an error block with its indented
    // statement and blank lines, and the closing summary warning.
    const QByteArray salida = "pg_restore: connecting to database for restore\n"
                              "pg_restore: creating TABLE \"public.error_log\"\n"
                              "pg_restore: while PROCESSING TOC:\n"
                              "pg_restore: from TOC entry 214; 1259 16426 TABLE error_log postgres\n"
                              "pg_restore: error: could not execute query: ERROR:  relation \"error_log\" already "
                              "exists\n"
                              "Command was: CREATE TABLE public.error_log (\n"
                              "    a integer\n"
                              ");\n"
                              "\n"
                              "\n"
                              "pg_restore: creating TABLE \"public.warning: x\"\n"
                              "    cannot be an error: a line after a verbose one\n"
                              "pg_restore: processing data for table \"public.error_log\"\n"
                              "pg_restore: warning: errors ignored on restore: 1\n";
    // Indented statement lines come back trimmed ("a integer"), and blank lines are dropped. The
    // indented line after a verbose "creating" line is not quoted, and the final warning is. In
    // the last case the trailing CRLF is removed.
    const std::pair<QByteArray, QStringList> casos[] = {
        {salida,
         {QStringLiteral("pg_restore: while PROCESSING TOC:"),
          QStringLiteral("pg_restore: from TOC entry 214; 1259 16426 TABLE error_log postgres"),
          QStringLiteral("pg_restore: error: could not execute query: ERROR:  relation \"error_log\" already exists"),
          QStringLiteral("Command was: CREATE TABLE public.error_log ("), QStringLiteral("a integer"),
          QStringLiteral(");"), QStringLiteral("pg_restore: warning: errors ignored on restore: 1")}},
        {"pg_restore: connecting to database for restore\npg_restore: creating TABLE \"public.errores\"\n", {}},
        {"pg_restore: error: could not connect to database \"veliro7\": FATAL:  terminating connection\r\n",
         {QStringLiteral("pg_restore: error: could not connect to database \"veliro7\": FATAL:  terminating "
                         "connection")}},
    };
    for (const auto& [texto, lineas] : casos) {
        EXPECT_EQ(lineasDeErrorPgRestore(texto), lineas) << texto.toStdString();
    }
}

// The small tables load beside the large ones: one job more than the large data blocks, never more than the
// cores or 8; a dump without a large block, or one that does not say where its blocks are, loads by one job.
TEST(RestauracionLectores, LoadJobsFollowTheDumpsBlocks) {
    // grande is 8 MiB; the first case's grande - 1 still counts as small, so a block is large from
    // exactly 8 MiB.
    const qint64 grande = 8 * 1024 * 1024, pequeno = 4096;
    const int nucleos = QThread::idealThreadCount();
    // completa follows conDesplazamientos, since a dump whose offsets are unknown is not complete
    // under these cases.
    auto estructura = [](QVector<qint64> bloques, bool conDesplazamientos = true) {
        EstructuraVolcado e;
        e.reconocida = true;
        e.conDesplazamientos = conDesplazamientos;
        e.completa = conDesplazamientos;
        e.tamanosBloques = std::move(bloques);
        return e;
    };
    // Traced: one large block and small ones give 2 jobs; three large blocks and one small one
    // give 4; twelve large blocks give 8. Each is capped by the core count. A single large block
    // with no small one gives 1, and unknown offsets give 1 even with two large blocks.
    const std::tuple<const char*, EstructuraVolcado, int> casos[] = {
        {"small blocks only", estructura({pequeno, pequeno, grande - 1}), 1},
        {"one large block alone", estructura({grande}), 1},
        {"one large block and small ones", estructura({pequeno, grande, pequeno}), qMin(nucleos, 2)},
        {"three large blocks and a small one", estructura({grande, grande, pequeno, grande}), qMin(nucleos, 4)},
        {"more large blocks than 8", estructura(QVector<qint64>(12, grande) << pequeno), qMin(nucleos, 8)},
        {"blocks' places not recorded", estructura({grande, grande, pequeno}, false), 1},
    };
    for (const auto& [nombre, e, trabajos] : casos) {
        EXPECT_EQ(trabajosDeCarga(e), trabajos) << nombre;
    }
}

// The roles file makes what the server lacks of the staff and of what the dump names, with the memberships
// these need; a role that exists (not a group), a protected one and the rest of the file are left alone.
TEST(RestauracionLectores, RolesFileMakesOnlyWhatTheDumpNeeds) {
    // A pg_dumpall-style roles file with \restrict guards, GRANTED BY clauses, a quote inside a
    // quoted name, an existing role, a protected one and a role nothing uses.
    const QString volcado = QStringLiteral("\\restrict k\n"
                                           "SET standard_conforming_strings = on;\n"
                                           "CREATE ROLE dueno_v7;\n"
                                           "ALTER ROLE dueno_v7 WITH NOSUPERUSER NOLOGIN;\n"
                                           "CREATE ROLE lectores;\n"
                                           "ALTER ROLE lectores WITH NOLOGIN;\n"
                                           "CREATE ROLE reportes_ro;\n"
                                           "ALTER ROLE reportes_ro WITH NOLOGIN;\n"
                                           "CREATE ROLE ajena;\n"
                                           "ALTER ROLE ajena WITH LOGIN PASSWORD 'md5x';\n"
                                           "CREATE ROLE existente;\n"
                                           "ALTER ROLE existente WITH LOGIN PASSWORD 'md5nueva';\n"
                                           "CREATE ROLE postgres;\n"
                                           "ALTER ROLE postgres WITH SUPERUSER LOGIN PASSWORD 'md5pg';\n"
                                           "CREATE ROLE v7_usuario1;\n"
                                           "ALTER ROLE v7_usuario1 WITH NOLOGIN;\n"
                                           "CREATE ROLE \"Ana O'Hara\";\n"
                                           "ALTER ROLE \"Ana O'Hara\" WITH LOGIN PASSWORD "
                                           "'md50123456789abcdef0123456789abcdef';\n"
                                           "GRANT lectores TO reportes_ro GRANTED BY postgres;\n"
                                           "GRANT pg_read_all_data TO reportes_ro GRANTED BY postgres;\n"
                                           "GRANT v7_usuario1 TO \"Ana O'Hara\" GRANTED BY postgres;\n"
                                           "GRANT reportes_ro TO existente GRANTED BY postgres;\n"
                                           "GRANT reportes_ro TO ajena GRANTED BY postgres;\n"
                                           "\\unrestrict k\n");
    RolesFiltrados detalle;
    // Traced against the result below: postgres and existente are omitted, and ajena is unused.
    // v7_usuario1, which is a group the server already has, keeps its ALTER but gets no CREATE.
    // lectores is made because reportes_ro is granted it.
    const QString f = filtrarRoles(
        volcado, {QStringLiteral("postgres"), QStringLiteral("jefe")},
        {QStringLiteral("v7_usuario1"), QStringLiteral("existente"), QStringLiteral("postgres")},
        {QStringLiteral("dueno_v7"), QStringLiteral("reportes_ro"), QStringLiteral("existente")}, &detalle);
    // The \restrict lines and every GRANTED BY clause are gone, every role name is double-quoted,
    // and grants to omitted or unused roles are dropped; the pg_read_all_data grant stays.
    EXPECT_EQ(f, QStringLiteral("SET standard_conforming_strings = on;\n"
                                "CREATE ROLE \"dueno_v7\";\n"
                                "ALTER ROLE \"dueno_v7\" WITH NOSUPERUSER NOLOGIN;\n"
                                "CREATE ROLE \"lectores\";\n"
                                "ALTER ROLE \"lectores\" WITH NOLOGIN;\n"
                                "CREATE ROLE \"reportes_ro\";\n"
                                "ALTER ROLE \"reportes_ro\" WITH NOLOGIN;\n"
                                "ALTER ROLE \"v7_usuario1\" WITH NOLOGIN;\n"
                                "CREATE ROLE \"Ana O'Hara\";\n"
                                "ALTER ROLE \"Ana O'Hara\" WITH LOGIN PASSWORD 'md50123456789abcdef0123456789abcdef';\n"
                                "GRANT \"lectores\" TO \"reportes_ro\";\n"
                                "GRANT \"pg_read_all_data\" TO \"reportes_ro\";\n"
                                "GRANT \"v7_usuario1\" TO \"Ana O'Hara\";\n"));
    // creados follows the file's order, and each created role appears once.
    EXPECT_EQ(detalle.creados, (QStringList{QStringLiteral("dueno_v7"), QStringLiteral("lectores"),
                                            QStringLiteral("reportes_ro"), QStringLiteral("Ana O'Hara")}));
    // omitidos lists the roles the server keeps as they are, in the order the file names them.
    EXPECT_EQ(detalle.omitidos, (QStringList{QStringLiteral("existente"), QStringLiteral("postgres")}));
    EXPECT_EQ(detalle.sinUso, QStringList{QStringLiteral("ajena")});
}

} // namespace
