/*
 * Tests of the file and folder helpers that refuse links, special files, oversized files and files
 * of the wrong owner, and of the restoration mark. Each test builds its fixtures in a TempDir and
 * calls leerRegular, escribirAtomico, a Carpeta's methods or the mark functions. It then checks
 * both the reason text returned and that nothing else on disk changed. The two Carpeta tests hand
 * folders to the local user "nobody", so they skip unless run as root. The mark test points
 * V7_HOME at its temporary folder for the whole test.
 */
#include "core/marca_restauracion.h"
#include "platform/archivo_seguro.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/esperas.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace v7::archivo;

namespace {

// On a failed open it returns a marker text instead of empty bytes, so a comparison against
// expected content fails visibly rather than matching an empty expectation.
QByteArray leer(const QString& ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no se pudo leer>");
}

// ASSERT_TRUE in a void helper only returns from this helper, so a failed open does not stop the
// calling test by itself.
void escribir(const QString& ruta, const QByteArray& datos) {
    QFile f(ruta);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(datos);
}

// What someone else could plant at a name the kit chose: each is refused at once with a Spanish reason.
TEST(ArchivoSeguro, RefusesWhatIsNotAPlainFile) {
    v7::test::TempDir dir;
    const QString secreto = dir.file(QStringLiteral("secreto"));
    escribir(secreto, "solo root");
    const QString enlace = dir.file(QStringLiteral("enlace"));
    ASSERT_TRUE(QFile::link(secreto, enlace));
    const QString fifo = dir.file(QStringLiteral("fifo"));
    // Opening a named pipe for reading blocks until a writer appears, so the time bound checked
    // below shows the refusal came without waiting on it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString cero = dir.file(QStringLiteral("cero"));
    // A link to /dev/zero is expected to be refused as a link, while /dev/zero named directly is
    // expected to be refused as not a regular file.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), cero));
    const QString grande = dir.file(QStringLiteral("grande"));
    // At 3000 bytes against the limit of 1000 used below, this file makes the "máximo" case.
    escribir(grande, QByteArray(3000, 'x'));

    struct Caso {
        QString ruta;
        const char* contiene;
    };
    const Caso casos[] = {
        {enlace, "enlace"},      {fifo, "no es un archivo común"},
        {cero, "enlace"},        {QStringLiteral("/dev/zero"), "no es un archivo común"},
        {dir.path(), "carpeta"}, {dir.file(QStringLiteral("nada")), "No se encontró"},
        {grande, "máximo"},
    };
    for (const Caso& c : casos) {
        QElapsedTimer t;
        t.start();
        // With no SiExcede argument, a file over the limit is refused outright, as the "grande"
        // case shows.
        const Lectura l = leerRegular(c.ruta, 1000);
        EXPECT_FALSE(l.ok()) << c.ruta.toStdString();
        EXPECT_TRUE(l.datos.isEmpty()) << c.ruta.toStdString();
        EXPECT_TRUE(l.motivo.contains(QString::fromUtf8(c.contiene))) << l.motivo.toStdString();
        // The bound catches a read that would block on the fifo or keep streaming from /dev/zero.
        EXPECT_LT(t.elapsed(), v7::test::kNuncaEsperaMs) << c.ruta.toStdString();
    }
    // A log keeps its newest lines.
    escribir(grande, QByteArray(2000, 'a') + QByteArray(1000, 'z'));
    // There are 3000 bytes, 2000 'a' then 1000 'z', with a limit of 1000 and UltimaParte. Only the
    // last 1000 bytes come back, all 'z', with recortado set and tamano still reporting the full
    // 3000.
    const Lectura fin = leerRegular(grande, 1000, SiExcede::UltimaParte);
    ASSERT_TRUE(fin.ok());
    EXPECT_TRUE(fin.recortado);
    EXPECT_EQ(fin.tamano, 3000);
    EXPECT_EQ(fin.datos, QByteArray(1000, 'z'));
}

TEST(ArchivoSeguro, AtomicReplaceKeepsOwnerAndNeverWritesThroughALink) {
    v7::test::TempDir dir;
    const QString ruta = dir.file(QStringLiteral("pg_hba.conf"));
    escribir(ruta, "viejo\n");
    // The mode is set before the replace, so the check after it shows the new content kept 0640.
    ASSERT_EQ(::chmod(QFile::encodeName(ruta).constData(), 0640), 0);
    ASSERT_EQ(escribirAtomico(ruta, "nuevo\n"), QString());
    EXPECT_EQ(leer(ruta), QByteArray("nuevo\n"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(ruta).constData(), &st), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const QString objetivo = dir.file(QStringLiteral("objetivo"));
    escribir(objetivo, "intacto");
    const QString enlace = dir.file(QStringLiteral("enlace.conf"));
    ASSERT_TRUE(QFile::link(objetivo, enlace));
    // escribirAtomico returns an empty QString on success and a reason otherwise. Here the reason
    // mentions the link, the target keeps its bytes and the name is still a link.
    EXPECT_TRUE(escribirAtomico(enlace, "ataque").contains(QStringLiteral("enlace")));
    EXPECT_EQ(leer(objetivo), QByteArray("intacto"));
    EXPECT_TRUE(QFileInfo(enlace).isSymLink());

    OpcionesEscritura exigir;
    exigir.exigirExistente = true;
    // With exigirExistente set, writing to an absent name fails and creates nothing.
    EXPECT_FALSE(escribirAtomico(dir.file(QStringLiteral("nuevo.conf")), "x", exigir).isEmpty());
    // With nuevo.conf absent, only pg_hba.conf, objetivo and enlace.conf should remain.
    // QDir::Hidden and QDir::System make a hidden leftover or a dangling link count toward the
    // expected 3.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("nuevo.conf"))));
    // Nothing temporary is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 3);
}

// The walk to a folder follows a link only where nobody but root could have put it; a link in another
// user's folder, or in a folder everyone may write, stops it with its reason.
TEST(Carpeta, AFolderIsReachedWithoutALinkSomeoneElseCouldHavePlanted) {
    // Only root can chown a folder to another user.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to hand folders to another user";
    }
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    v7::test::TempDir dir;
    const QString destino = dir.file(QStringLiteral("destino"));
    ASSERT_TRUE(QDir().mkpath(destino + QStringLiteral("/sub")));
    escribir(destino + QStringLiteral("/sub/archivo"), "dato");
    const QString ajena = dir.file(QStringLiteral("ajena"));
    const QString publica = dir.file(QStringLiteral("publica"));
    const QString propia = dir.file(QStringLiteral("propia"));
    // Each of the three folders gets an absolute link to destino and a relative link to
    // ../destino/sub. They then differ only in owner and mode: ajena belongs to nobody, publica is
    // 0777, and propia stays root's with 0755.
    for (const QString& c : {ajena, publica, propia}) {
        ASSERT_TRUE(QDir().mkdir(c));
        ASSERT_TRUE(QFile::link(destino, c + QStringLiteral("/enlace")));
        ASSERT_TRUE(QFile::link(QStringLiteral("../destino/sub"), c + QStringLiteral("/relativo")));
    }
    ASSERT_EQ(::chown(QFile::encodeName(ajena).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(publica).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(propia).constData(), 0755), 0);
    // A regular file on the way makes un-archivo/sub fail with ENOTDIR.
    escribir(dir.file(QStringLiteral("un-archivo")), "x");

    const QString kEnlaceAjeno = QStringLiteral("es un enlace simbólico en una carpeta que otro usuario puede cambiar");
    struct Caso {
        QString ruta;
        int error; // 0: reached
        QString motivo;
    };
    // An empty motivo is contained in any text, so the reached cases only check numeroError.
    const Caso casos[] = {
        {destino + QStringLiteral("/sub"), 0, QString()},
        {propia + QStringLiteral("/enlace/sub"), 0, QString()},
        {propia + QStringLiteral("/relativo"), 0, QString()},
        {ajena + QStringLiteral("/enlace/sub"), ELOOP,
         QStringLiteral("La carpeta ") + ajena + QStringLiteral("/enlace ") + kEnlaceAjeno},
        {ajena + QStringLiteral("/relativo"), ELOOP, kEnlaceAjeno},
        {publica + QStringLiteral("/enlace"), ELOOP, kEnlaceAjeno},
        {dir.file(QStringLiteral("no-existe/sub")), ENOENT, QStringLiteral("No se encontró la carpeta ")},
        {dir.file(QStringLiteral("un-archivo/sub")), ENOTDIR, QStringLiteral("no es una carpeta")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.ruta.toStdString());
        const Carpeta carpeta = Carpeta::abrir(c.ruta);
        EXPECT_EQ(carpeta.numeroError(), c.error) << carpeta.motivo().toStdString();
        EXPECT_EQ(carpeta.ok(), c.error == 0);
        EXPECT_TRUE(carpeta.motivo().contains(c.motivo)) << carpeta.motivo().toStdString();
        if (carpeta.ok()) {
            // Reading "archivo" relative to the opened Carpeta proves the walk landed in
            // destino/sub, the only folder holding it.
            EXPECT_EQ(carpeta.leerRegular(QStringLiteral("archivo"), 100).datos, QByteArray("dato"));
        }
    }

    // Once reached, the folder is what it was, whatever is done to the names on the way.
    const Carpeta sub = Carpeta::abrir(destino + QStringLiteral("/sub"));
    ASSERT_TRUE(sub.ok());
    // After sub is opened, destino is moved and its name replaced by a link into ajena. Reads and
    // writes through sub, and through rutaEstable, still reach movida/sub, and nothing appears
    // under ajena.
    ASSERT_TRUE(QDir().rename(destino, dir.file(QStringLiteral("movida"))));
    ASSERT_TRUE(QFile::link(ajena, destino));
    EXPECT_EQ(sub.leerRegular(QStringLiteral("archivo"), 100).datos, QByteArray("dato"));
    EXPECT_EQ(leer(sub.rutaEstable() + QStringLiteral("/archivo")), QByteArray("dato"));
    EXPECT_EQ(sub.escribirAtomico(QStringLiteral("nuevo"), "n"), QString());
    EXPECT_EQ(leer(dir.file(QStringLiteral("movida/sub/nuevo"))), QByteArray("n"));
    EXPECT_FALSE(QFileInfo::exists(ajena + QStringLiteral("/sub")));
}

// Made and handed to another user through its own descriptor; anything at the name that is not the folder
// just made is never handed over. Files of another user than the one asked for are refused by name.
TEST(Carpeta, CreationAndOwnersGoThroughTheDescriptor) {
    // Handing the folder to nobody needs root, as in the test above.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to hand folders to another user";
    }
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    v7::test::TempDir dir;
    const Carpeta c = Carpeta::abrir(dir.path());
    ASSERT_TRUE(c.ok());

    // The folder is made with the given mode and owner. The owner is seen the same both by path
    // (duenoDe) and through the Carpeta (dueno).
    const Carpeta hecha = c.crearSubcarpeta(QStringLiteral("pg_log"), 0700, nobody->pw_uid, nobody->pw_gid);
    ASSERT_TRUE(hecha.ok()) << hecha.motivo().toStdString();
    EXPECT_EQ(v7::test::duenoDe(dir.file(QStringLiteral("pg_log"))), nobody->pw_uid);
    EXPECT_EQ(hecha.dueno(), nobody->pw_uid);
    // rechazoPorDueno is empty when the owner matches and otherwise names the actual owner.
    EXPECT_TRUE(hecha.rechazoPorDueno(nobody->pw_uid).isEmpty());
    EXPECT_TRUE(hecha.rechazoPorDueno(0).contains(QStringLiteral("pertenece al usuario \"nobody\"")));

    const QString victima = dir.file(QStringLiteral("victima"));
    ASSERT_TRUE(QDir().mkdir(victima));
    ASSERT_TRUE(QFile::link(victima, dir.file(QStringLiteral("enlace"))));
    // With a link standing at the name, creation fails with ELOOP and the linked folder stays
    // root's (uid 0).
    const Carpeta plantada = c.crearSubcarpeta(QStringLiteral("enlace"), 0700, nobody->pw_uid, nobody->pw_gid);
    EXPECT_FALSE(plantada.ok());
    EXPECT_EQ(plantada.numeroError(), ELOOP);
    EXPECT_EQ(v7::test::duenoDe(victima), 0u);

    // Temporary folders: private, a name of their own each time.
    const Carpeta t1 = c.crearCarpetaTemporal(QStringLiteral(".x."));
    const Carpeta t2 = c.crearCarpetaTemporal(QStringLiteral(".x."));
    ASSERT_TRUE(t1.ok() && t2.ok());
    EXPECT_NE(t1.ruta(), t2.ruta());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/\\.x\\.[A-Za-z0-9]{6}$")).match(t1.ruta()).hasMatch())
        << t1.ruta().toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(t1.ruta()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A file of someone else than the one asked for.
    escribir(dir.file(QStringLiteral("de-root")), "root");
    // Asking for nobody's file while root owns it gives EPERM, a reason naming both users, and no
    // data.
    const Lectura ajeno = c.leerRegular(QStringLiteral("de-root"), 100, SiExcede::Rechazar, nobody->pw_uid);
    EXPECT_FALSE(ajeno.ok());
    EXPECT_EQ(ajeno.numeroError, EPERM);
    EXPECT_TRUE(ajeno.motivo.contains(QStringLiteral("pertenece al usuario \"root\" y no a \"nobody\"")))
        << ajeno.motivo.toStdString();
    EXPECT_TRUE(ajeno.datos.isEmpty());

    // Created anew only; moved without replacing what stands at the name unless asked to.
    EXPECT_LT(c.crearNuevo(QStringLiteral("enlace")), 0);
    EXPECT_EQ(errno, EEXIST);
    const int fd = t1.crearNuevo(QStringLiteral("dato"));
    ASSERT_GE(fd, 0);
    ::close(fd);
    // With the replace flag false, mover refuses with EEXIST and leaves the link in place. On
    // success it returns 0.
    EXPECT_EQ(t1.mover(QStringLiteral("dato"), c, QStringLiteral("enlace"), false), EEXIST);
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("enlace"))).isSymLink());
    EXPECT_EQ(t1.mover(QStringLiteral("dato"), c, QStringLiteral("dato"), false), 0);
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("dato"))).isFile());
    // borrar takes a name relative to c; t1 is empty by now because dato was moved out.
    EXPECT_EQ(c.borrar(QFileInfo(t1.ruta()).fileName()), 0);
    EXPECT_FALSE(QFileInfo::exists(t1.ruta()));
}

TEST(MarcaRestauracion, StandsUntilRemovedAndAnUnreadableOneStillCounts) {
    v7::test::TempDir dir;
    // Set before any mark call so that the mark lives in the temporary folder.
    qputenv("V7_HOME", QFile::encodeName(dir.path()));
    EXPECT_FALSE(v7::leerMarcaRestauracion().has_value());
    v7::MarcaRestauracion m;
    m.archivo = QStringLiteral("/respaldos/veliro7 20261210.zip");
    m.inicio = QDateTime(QDate(2026, 12, 10), QTime(9, 30));
    m.usuario = QStringLiteral("postgres");
    m.proceso = 4242;
    ASSERT_EQ(v7::marcarRestauracion(m), QString());
    const auto leida = v7::leerMarcaRestauracion();
    ASSERT_TRUE(leida.has_value());
    EXPECT_EQ(leida->archivo, m.archivo);
    EXPECT_EQ(leida->inicio, m.inicio);
    EXPECT_EQ(leida->proceso, 4242);
    EXPECT_TRUE(v7::textoRestauracionPendiente(*leida).contains(QStringLiteral("no terminó")));
    // The mark file must not be readable by its group or by others.
    EXPECT_EQ(QFileInfo(v7::rutaMarcaRestauracion()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
              QFile::Permissions());
    ASSERT_EQ(v7::borrarMarcaRestauracion(), QString());
    EXPECT_FALSE(v7::leerMarcaRestauracion().has_value());

    // A link planted at the mark's name is not read, but the mark stands.
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc/hostname"), v7::rutaMarcaRestauracion()));
    const auto plantada = v7::leerMarcaRestauracion();
    ASSERT_TRUE(plantada.has_value());
    EXPECT_TRUE(plantada->archivo.isEmpty());
    ASSERT_EQ(v7::borrarMarcaRestauracion(), QString());
    qunsetenv("V7_HOME");
}

} // namespace
