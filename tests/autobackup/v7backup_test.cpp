// The built V7backup, run as the scheduled task runs it, on a program folder and key store prepared
// here and the test cluster.
#include "core/cifrado.h"
#include "core/marca_restauracion.h"
#include "maintenance/respaldo.h"
#include "platform/keystore.h"
#include "tests/maintenance/archivo_respaldo.h"
#include "tests/maintenance/volcado_detenido.h"
#include "tests/support/archivos_prueba.h"
#include "tests/support/corrida_v7backup.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/v7_fixture.h"
#include "tests/support/ventanas.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <pwd.h>
#include <zip.h>

#include <functional>
#include <memory>
#include <optional>

#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace v7;
using v7::test::escribir;
using v7::test::esperarHasta;
using v7::test::kJefe;
using v7::test::leer;
using v7::test::PgCluster;

namespace {

using Corrida = test::CorridaV7backup;

// Members of a .zip and the content of one of them.
struct ContenidoZip {
    QStringList miembros;
    QByteArray checksum;
};

// Opens the archive read-only with libzip and returns nullopt only when zip_open fails, for
// example when the file is missing or is not a zip. Otherwise it collects every entry name and the
// bytes of checksum.dat, which stays empty when that member is absent.
std::optional<ContenidoZip> leerZip(const QString& ruta) {
    int err = 0;
    // The path goes through QFile::encodeName so libzip gets it in the file system's encoding. The
    // libzip error code written to err is not reported.
    zip_t* z = zip_open(QFile::encodeName(ruta).constData(), ZIP_RDONLY, &err);
    if (z == nullptr) {
        return std::nullopt;
    }
    ContenidoZip c;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    // Entry indexes run from 0 to n-1. A name is taken for each index, in archive order, and
    // sorted only at the end.
    for (zip_int64_t i = 0; i < n; ++i) {
        c.miembros << QString::fromUtf8(zip_get_name(z, zip_uint64_t(i), 0));
    }
    // zip_fopen returns null when there is no checksum.dat. In that case the checksum stays empty,
    // so a test that splits it finds zero lines and fails on the count instead of crashing.
    if (zip_file_t* f = zip_fopen(z, "checksum.dat", 0)) {
        char buf[4096];
        zip_int64_t leidos = 0;
        // Reads in 4096-byte chunks until zip_fread returns 0 at the end of the member, or a
        // negative value on error. Both end the loop, so a read error shows up as a short
        // checksum.
        while ((leidos = zip_fread(f, buf, sizeof buf)) > 0) {
            c.checksum.append(buf, int(leidos));
        }
        zip_fclose(f);
    }
    zip_close(z);
    // Sorting lets tests compare the members with a fixed, alphabetically ordered list, whatever
    // order 7za wrote them in.
    c.miembros.sort();
    return c;
}

// Each test gets a freshly prepared program folder and key store through ServidorPreparado, but
// they all share the one PgCluster instance. Any change to the cluster's running state is
// therefore undone inside the test that makes it.
class V7backup : public ::testing::Test {
protected:
    // The ServidorPreparado is built first, because every path below is derived from its folder.
    // m_hoy is the yyyyMMdd stamp that the program puts into the dated archive name, the staging
    // folder name r<stamp> and the log name resp_<stamp>.log.
    void SetUp() override {
        m_servidor = std::make_unique<test::ServidorPreparado>();
        m_programa = m_servidor->carpeta().path() + QStringLiteral("programa/");
        m_hoy = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
        // Marker rows in the three control tables, an older module version to be raised.
        ASSERT_TRUE(cluster().psql(QStringLiteral(
            "INSERT INTO catalogos.usuarios (nombre) SELECT 'u' || g FROM generate_series(1, 5) g;\n"
            "INSERT INTO prestamo.devoluciones (idusuario) SELECT g FROM generate_series(1, 3) g;\n"
            "INSERT INTO prestamo.multas (idusuario, importe) VALUES (1, 10.5), (2, 3);\n"
            "INSERT INTO config_veliro.configuracion VALUES ('VER_V7BACKUP', 'R0.90 - 2016/01/15');\n")));
    }

    // A singleton shared by all tests. Rows and running state left by one test are seen by the
    // next.
    static PgCluster& cluster() { return PgCluster::instance(); }

    // The path the settings name. The run never writes this exact name, only the dated form built
    // by archivoFechado.
    QString archivoDestino() const { return m_servidor->carpeta().path() + QStringLiteral("respaldos/base.zip"); }
    // The stamp goes in before the extension: "respaldos/base.zip" becomes
    // "respaldos/base_<yyyyMMdd>.zip".
    QString archivoFechado() const {
        return m_servidor->carpeta().path() + QStringLiteral("respaldos/base_") + m_hoy + QStringLiteral(".zip");
    }

    // The five lines as the schedule window writes them: user and password scrambled with key B.
    void escribirConfiguracion(const QString& usuario, const QString& clave, const QString& servidor,
                               const QString& puerto, const QString& ruta) {
        // Five CRLF-terminated lines in a fixed order: user, password, server, port, archive path.
        // Only the first two are scrambled, and the last three are written as plain UTF-8.
        escribirArchivoConfiguracion(cifrarConClave(usuario, false).toUtf8() + "\r\n" +
                                     cifrarConClave(clave, false).toUtf8() + "\r\n" + servidor.toUtf8() + "\r\n" +
                                     puerto.toUtf8() + "\r\n" + ruta.toUtf8() + "\r\n");
    }
    // The respaldos folder is created first, so the destination folder exists. Tests that pass
    // cluster().host() reach the cluster by its configured host instead of "localhost".
    void escribirConfiguracionBuena(const QString& servidor = QStringLiteral("localhost")) {
        QDir().mkpath(m_servidor->carpeta().path() + QStringLiteral("respaldos"));
        // The port is taken from the running cluster, so the run connects to the test cluster and
        // not to a default port.
        escribirConfiguracion(kJefe.usuario, kJefe.clave, servidor, QString::number(cluster().port()),
                              archivoDestino());
    }
    void escribirArchivoConfiguracion(const QByteArray& contenido) {
        QDir().mkpath(m_programa + QStringLiteral("config"));
        // Truncate replaces any earlier content completely. Callers also use this directly to
        // write malformed settings that escribirConfiguracion could not produce.
        QFile f(m_programa + QStringLiteral("config/v7.respaldo.dat"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(contenido);
    }

    // V7backup started and left running, with extra environment variables.
    std::unique_ptr<QProcess> lanzar(const QMap<QString, QString>& entorno = {}) {
        // Unlike correr, this only starts the program and hands back the running QProcess. Tests
        // can then signal it or watch its tools while it works.
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Entries in entorno override the inherited system variables of the same name. Every other
        // variable stays as inherited.
        for (auto it = entorno.cbegin(); it != entorno.cend(); ++it) {
            env.insert(it.key(), it.value());
        }
        p->setProcessEnvironment(env);
        // Standard input comes from the null device, so the run cannot wait on a terminal for
        // input.
        p->setStandardInputFile(QProcess::nullDevice());
        // V7_BACKUP_EXE is a build-time macro holding the program's path. The program is started
        // with no arguments.
        p->start(QStringLiteral(V7_BACKUP_EXE), {});
        // EXPECT rather than ASSERT, because the function returns a value. A failed start is still
        // recorded, and the pointer is returned anyway.
        EXPECT_TRUE(p->waitForStarted());
        return p;
    }
    static int esperarFin(QProcess& p, int ms = 60000) {
        // On timeout (60 s by default) the process is killed and reaped, and -1 is returned, which
        // no test expects as an exit code.
        if (!p.waitForFinished(ms)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "V7backup did not end";
            return -1;
        }
        // A handled signal ends in a normal exit with the program's own code: after SIGTERM the
        // tests expect 128+15 = 143. A process killed by a signal is a CrashExit, which is always
        // reported as 128+SIGKILL = 137.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 128 + SIGKILL;
    }

    Corrida correr(const QString& path = QString(), const QString& odbcSysIni = QString()) {
        // A null path or odbcSysIni leaves that variable inherited. An empty but non-null string
        // would set it to empty.
        QMap<QString, QString> entorno;
        if (!path.isNull()) {
            entorno.insert(QStringLiteral("PATH"), path);
        }
        if (!odbcSysIni.isNull()) {
            entorno.insert(QStringLiteral("ODBCSYSINI"), odbcSysIni);
        }
        // correrV7backup runs the program to its end and returns the Corrida whose estado (exit
        // code) and salidaError (standard error text) the tests check.
        return test::correrV7backup(entorno);
    }

    QString respaldos() const { return m_servidor->carpeta().path() + QStringLiteral("respaldos/"); }
    // The packing folders beside the archive (".<archive>.<pid>-XXXXXX").
    QStringList empaques() const {
        // The names start with a dot, so QDir::Hidden is needed to list them at all. AllEntries
        // counts both files and folders. The six '?' match exactly six characters after the last
        // dash.
        return QDir(respaldos()).entryList({QStringLiteral(".*.zip.*-??????")}, QDir::AllEntries | QDir::Hidden);
    }
    // A 7za of the program folder's own (looked up before the one on PATH), running sh: $1 is "a" or "t",
    // $3 the archive being packed.
    void falso7za(const QByteArray& cuerpo) {
        // The fake goes straight into the program folder, and the test removes it again when it is
        // done.
        const QString ruta = m_programa + QStringLiteral("7za");
        escribir(ruta, "#!/bin/sh\n" + cuerpo);
        // Owner read, write and execute only. Without the execute bit the run could not start it.
        QFile::setPermissions(ruta, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // A 7za that, when it packs, creates marca and waits for seguir to exist before doing its work.
    struct Pausa {
        // File the fake creates once packing has begun. Tests wait for it to exist.
        QString marca;
        // File the test creates to let the paused fake go on.
        QString seguir;
    };
    Pausa falso7zaEnPausa() {
        // Both paths are built outside the program folder, so sinRestos does not scan them.
        const Pausa p{m_servidor->carpeta().path() + QStringLiteral("empacando"),
                      m_servidor->carpeta().path() + QStringLiteral("seguir")};
        // Only the "a" (add) call pauses: it creates marca, then polls every 0.05 s until seguir
        // exists. Every call then execs the real 7za found on PATH with the same arguments, so the
        // archive is really made and tested.
        falso7za("if [ \"$1\" = a ]; then : > '" + QFile::encodeName(p.marca) + "'; while [ ! -e '" +
                 QFile::encodeName(p.seguir) + "' ]; do sleep 0.05; done; fi\nexec 7za \"$@\"\n");
        return p;
    }
    static void ponerRespaldoOk(const char* valor) {
        // Deleting before inserting leaves exactly one RESPALDOOK row, whatever was there before.
        // The value is pasted into the SQL text, and callers pass fixed literals.
        ASSERT_TRUE(cluster().psql(QStringLiteral("DELETE FROM config_veliro.configuracion WHERE descripcion = "
                                                  "'RESPALDOOK'; INSERT INTO config_veliro.configuracion VALUES "
                                                  "('RESPALDOOK', '") +
                                   QLatin1String(valor) + QStringLiteral("');")));
    }
    // Whether a process runs (a zombie has ended).
    static bool vivo(qint64 pid) {
        // Once the process has been reaped, /proc/<pid>/stat is gone, so the open fails and the
        // result is false.
        QFile f(QStringLiteral("/proc/") + QString::number(pid) + QStringLiteral("/stat"));
        // The state letter follows the ") " that closes the command name. " Z " there marks a
        // zombie, which counts as ended.
        return f.open(QIODevice::ReadOnly) && !f.readAll().contains(") Z ");
    }

    QString bitacora() const {
        // Re-read on each call, so polling loops see lines as the run appends them. A missing log
        // gives an empty string.
        QFile f(m_programa + QStringLiteral("log/resp_") + m_hoy + QStringLiteral(".log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    static QString valorConfiguracion(const char* clave) {
        // The key is pasted into the query as text. Callers pass fixed key names.
        return cluster().scalar(QStringLiteral("SELECT valor FROM config_veliro.configuracion WHERE descripcion = '") +
                                QLatin1String(clave) + QLatin1Char('\''));
    }

    // Nothing a run may leave: the day's staging folder, a script or file holding the password.
    void sinRestos(bool sinCarpeta = true) {
        // Tests pass false while a dump is still running, because the staging folder legitimately
        // exists then. The file scan still runs.
        if (sinCarpeta) {
            EXPECT_FALSE(QFileInfo::exists(m_programa + QStringLiteral("r") + m_hoy));
        }
        // Both the program folder and the prepared tmp folder are scanned recursively, hidden
        // files included. A file holding the password text or the word PGPASSWORD fails the test
        // and names the file.
        for (const QString& raiz : {m_programa, m_servidor->carpeta().path() + QStringLiteral("tmp")}) {
            QDirIterator it(raiz, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString ruta = it.next();
                QFile f(ruta);
                // A file that cannot be read cannot be checked, so the scan is abandoned with a
                // failure.
                ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << ruta.toStdString();
                const QByteArray contenido = f.readAll();
                EXPECT_FALSE(contenido.contains("PGPASSWORD")) << ruta.toStdString();
                EXPECT_FALSE(contenido.contains(kJefe.clave.toUtf8())) << ruta.toStdString();
            }
        }
    }

    // Rebuilt in every SetUp. Tests stay apart through its folder (carpeta()), not through the
    // shared cluster.
    std::unique_ptr<test::ServidorPreparado> m_servidor;
    // Ends with '/', so file names are appended directly.
    QString m_programa;
    // Today's stamp, taken once in SetUp. A run that crosses midnight would use a different name
    // than the test expects.
    QString m_hoy;
};

// The full success path: dated archive with its three members, scrambled checksum lines that match
// the data, log line, the two configuration rows, and the dump's own view of them.
TEST_F(V7backup, WritesTheDatedArchiveLogsAndRecordsTheOutcome) {
    escribirConfiguracionBuena();
    const Corrida c = correr();
    // Exit code 0 is success. Standard error is printed when it is not.
    ASSERT_EQ(c.estado, 0) << c.salidaError.toStdString();

    const auto zip = leerZip(archivoFechado());
    ASSERT_TRUE(zip.has_value()) << archivoFechado().toStdString();
    // Exactly these three sorted names. A leftover file or an extra member fails the comparison.
    EXPECT_EQ(zip->miembros, (QStringList{QStringLiteral("base.backup"), QStringLiteral("checksum.dat"),
                                          QStringLiteral("rolesv7.sql")}));
    EXPECT_FALSE(QFileInfo::exists(archivoDestino())); // only the dated name

    QStringList lineas;
    // Each line of checksum.dat is scrambled on its own. Blank pieces, such as the one after the
    // final newline, are skipped before unscrambling.
    for (const QByteArray& l : zip->checksum.split('\n')) {
        if (!l.trimmed().isEmpty()) {
            lineas << DescifrarCadena(QString::fromLatin1(l.trimmed()), false); // VER_V7TOOLS 2018: key B
        }
    }
    // Five lines: three "table#count" lines in the order the tables were filled in SetUp, then a
    // date line, then a server version line.
    ASSERT_EQ(lineas.size(), 5) << lineas.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(lineas[0], QStringLiteral("catalogos.usuarios#5"));
    EXPECT_EQ(lineas[1], QStringLiteral("prestamo.devoluciones#3"));
    EXPECT_EQ(lineas[2], QStringLiteral("prestamo.multas#2"));
    // The date line must begin with today's date as yyyy-MM-dd followed by a space. Anything after
    // that, such as a time, is not checked.
    EXPECT_TRUE(lineas[3].startsWith(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd "))))
        << lineas[3].toStdString();
    // Upper-case product name and major version 15, so this check depends on the test cluster
    // being PostgreSQL 15.
    EXPECT_TRUE(lineas[4].startsWith(QStringLiteral("POSTGRESQL 15"))) << lineas[4].toStdString();
    // The server's control table must hold the same counts. string_agg ordered by table name gives
    // "catalogos.usuarios=5,prestamo.devoluciones=3,prestamo.multas=2".
    EXPECT_EQ(cluster().scalar(QStringLiteral("SELECT string_agg(tabla || '=' || registros, ',' ORDER BY tabla) "
                                              "FROM config_veliro.control")),
              QStringLiteral("catalogos.usuarios=5,prestamo.devoluciones=3,prestamo.multas=2"));

    // The success line ends with the dated path and CRLF, so it must name exactly that file.
    EXPECT_TRUE(bitacora().contains(QStringLiteral(" - El respaldo se llevo a cabo correctamente en la siguiente "
                                                   "ubicación ") +
                                    archivoFechado() + QStringLiteral("\r\n")))
        << bitacora().toStdString();
    // RESPALDOOK reads Verdadero after a successful run.
    EXPECT_EQ(valorConfiguracion("RESPALDOOK"), QStringLiteral("Verdadero"));
    // The version row is raised from the R0.90 value set in SetUp.
    EXPECT_EQ(valorConfiguracion("VER_V7BACKUP"), QStringLiteral("R1.00 - 2017/10/09"));
    // The archive says its backup succeeded (the live row read false while the run went on), and its
    // control table holds the counts of its checksum.dat.
    const QString volcado = m_servidor->carpeta().path() + QStringLiteral("base.backup");
    // The dump member is copied out of the archive to a plain file, so the helpers can read what
    // the dump itself holds.
    escribir(volcado, test::miembro(archivoFechado(), QStringLiteral("base.backup")));
    EXPECT_EQ(test::configuracionEnVolcado(volcado, QStringLiteral("RESPALDOOK")), QStringLiteral("Verdadero"));
    // The first three checksum lines must equal the control rows inside the dump. The counts and
    // the dump therefore describe the same data.
    EXPECT_EQ(test::controlEnVolcado(volcado), lineas.mid(0, 3));
    sinRestos();
}

// A same-day staging folder holding only a file the backup itself writes is cleared. The run still
// succeeds.
TEST_F(V7backup, StagingFolderOfAFailedRunOfTheDayDoesNotBlockTheNext) {
    QDir().mkpath(m_programa + QStringLiteral("r") + m_hoy);
    // The name matches one the backup writes, so it counts as the backup's own leftover and not as
    // a foreign file.
    escribir(m_programa + QStringLiteral("r") + m_hoy + QStringLiteral("/base.backup"), "left by a run that died");
    escribirConfiguracionBuena(cluster().host());

    const Corrida c = correr();
    ASSERT_EQ(c.estado, 0) << c.salidaError.toStdString() << bitacora().toStdString();
    const auto zip = leerZip(archivoFechado());
    ASSERT_TRUE(zip.has_value());
    // Three members means the leftover did not add a fourth entry.
    EXPECT_EQ(zip->miembros.size(), 3) << zip->miembros.join(QLatin1Char(' ')).toStdString();
    sinRestos();
}

// Staging folders of earlier days lose only the files the backup writes there; a folder that then holds
// something else (a file put there by hand, a folder, a link at a member's name) stays with it, and the log
// names what stayed. Today's folder holding something else is neither emptied nor packed: the run stops.
TEST_F(V7backup, OnlyTheBackupsOwnFilesLeaveAStagingFolderOfAnEarlierRun) {
    // viejo mixes the backup's own files with foreign entries. vacio holds only the backup's
    // files, so once cleared it can be removed whole.
    const QString viejo = m_programa + QStringLiteral("r20200101/");
    const QString vacio = m_programa + QStringLiteral("r20200102/");
    const QString fuera = m_servidor->carpeta().path() + QStringLiteral("fuera.sql");
    // The copias subfolder makes a foreign folder inside viejo that must survive.
    ASSERT_TRUE(QDir().mkpath(viejo + QStringLiteral("copias")) && QDir().mkpath(vacio));
    escribir(viejo + QStringLiteral("base.backup"), "killed run");
    escribir(viejo + QStringLiteral("checksum.dat"), "killed run");
    escribir(viejo + QStringLiteral("notas.txt"), "the administrator's");
    escribir(viejo + QStringLiteral("copias/lista.txt"), "the administrator's");
    escribir(fuera, "not the backup's");
    // A symlink named like the rolesv7.sql member. Being a link, it counts as foreign: neither it
    // nor its target may be removed or written.
    ASSERT_TRUE(QFile::link(fuera, viejo + QStringLiteral("rolesv7.sql")));
    escribir(vacio + QStringLiteral("base.backup"), "killed run");
    escribir(vacio + QStringLiteral("rolesv7.sql"), "killed run");
    escribirConfiguracionBuena(cluster().host());

    const Corrida c = correr();
    ASSERT_EQ(c.estado, 0) << c.salidaError.toStdString() << bitacora().toStdString();
    // Removed items come in order: the two own files of viejo, then the whole r20200102 folder,
    // without a trailing slash.
    EXPECT_TRUE(bitacora().contains(QStringLiteral(" - Se eliminaron los restos de una ejecución anterior que no "
                                                   "terminó: ") +
                                    viejo + QStringLiteral("base.backup, ") + viejo + QStringLiteral("checksum.dat, ") +
                                    m_programa + QStringLiteral("r20200102\r\n")))
        << bitacora().toStdString();
    // Kept items are listed as copias, notas.txt, rolesv7.sql, each with its full path under
    // viejo.
    EXPECT_TRUE(bitacora().contains(QStringLiteral(" - Se dejaron en las carpetas temporales de respaldos anteriores "
                                                   "los archivos que no son del respaldo: ") +
                                    viejo + QStringLiteral("copias, ") + viejo + QStringLiteral("notas.txt, ") + viejo +
                                    QStringLiteral("rolesv7.sql\r\n")))
        << bitacora().toStdString();
    // vacio is gone entirely because nothing foreign was left in it.
    EXPECT_FALSE(QFileInfo::exists(vacio));
    EXPECT_FALSE(QFileInfo::exists(viejo + QStringLiteral("base.backup")));
    EXPECT_FALSE(QFileInfo::exists(viejo + QStringLiteral("checksum.dat")));
    EXPECT_EQ(leer(viejo + QStringLiteral("notas.txt")), QByteArray("the administrator's"));
    EXPECT_EQ(leer(viejo + QStringLiteral("copias/lista.txt")), QByteArray("the administrator's"));
    // The link is still a link, and 'fuera' below still holds its text. The run removed and wrote
    // through neither.
    EXPECT_TRUE(QFileInfo(viejo + QStringLiteral("rolesv7.sql")).isSymLink());
    EXPECT_EQ(leer(fuera), QByteArray("not the backup's"));
    sinRestos();

    // Today's folder with a file of someone else's in it.
    const QString hoy = m_programa + QStringLiteral("r") + m_hoy;
    // Second run, now with today's folder holding both an own file and a foreign file.
    ASSERT_TRUE(QDir().mkpath(hoy));
    escribir(hoy + QStringLiteral("/base.backup"), "killed run");
    escribir(hoy + QStringLiteral("/notas.txt"), "the administrator's");
    // The first run's archive is removed, so the check below proves this run wrote none.
    QFile::remove(archivoFechado());
    const Corrida otra = correr();
    // Exit code 4: the run stops before packing.
    EXPECT_EQ(otra.estado, 4) << otra.salidaError.toStdString();
    // The log names the folder and each foreign file, and says they were not removed.
    EXPECT_TRUE(bitacora().contains(QStringLiteral(" - No se realizó el respaldo.  Función Respaldar, línea 1. "
                                                   "Ocurrió el error No. 58. La carpeta temporal del respaldo ") +
                                    hoy + QStringLiteral(" contiene archivos que no son del respaldo: ") + hoy +
                                    QStringLiteral("/notas.txt. No se eliminaron; muévalos a otra carpeta e inténtelo "
                                                   "nuevamente.")))
        << bitacora().toStdString();
    // The foreign file is kept, while the backup's own base.backup in the same folder is removed
    // even though the run stops.
    EXPECT_EQ(leer(hoy + QStringLiteral("/notas.txt")), QByteArray("the administrator's"));
    EXPECT_FALSE(QFileInfo::exists(hoy + QStringLiteral("/base.backup")));
    EXPECT_FALSE(QFileInfo::exists(archivoFechado()));
    // The stopped run leaves RESPALDOOK as Falso.
    EXPECT_EQ(valorConfiguracion("RESPALDOOK"), QStringLiteral("Falso"));
}

// A staging folder of an earlier day that cannot be cleared does not stop the run, and the log says so with
// the system's reason (a file that even root may not remove: immutable).
TEST_F(V7backup, AnEarlierStagingFolderThatCannotBeClearedIsLogged) {
    // A folder of an earlier day whose only file is made immutable, so even root cannot remove it.
    const QString viejo = m_programa + QStringLiteral("r20200103");
    ASSERT_TRUE(QDir().mkpath(viejo));
    const QString miembro = viejo + QStringLiteral("/base.backup");
    escribir(miembro, "killed run");
    // O_CLOEXEC keeps this descriptor from being inherited by the run and its tools, which the
    // test starts while the descriptor is still open.
    const int fd = ::open(QFile::encodeName(miembro).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int banderas = 0;
    // Reads the file's flags, ORs in FS_IMMUTABLE_FL and writes them back. The comma operator
    // makes inmutable true only when both ioctl calls succeed, which depends on file system
    // support and on privilege.
    const bool inmutable = ::ioctl(fd, FS_IOC_GETFLAGS, &banderas) == 0 &&
                           (banderas |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &banderas) == 0);
    // The destructor clears the immutable flag and closes the descriptor when the test body ends,
    // by skip, failed assertion or normal exit. Otherwise the fixture's folder could not be
    // deleted.
    struct Soltar {
        int fd;
        ~Soltar() {
            int b = 0;
            if (::ioctl(fd, FS_IOC_GETFLAGS, &b) == 0) {
                b &= ~FS_IMMUTABLE_FL;
                (void)::ioctl(fd, FS_IOC_SETFLAGS, &b);
            }
            ::close(fd);
        }
    } soltar{fd};
    // The skip comes after soltar is built, so the descriptor is still closed on the way out.
    if (!inmutable) {
        GTEST_SKIP() << "this file system cannot make a file immutable";
    }
    escribirConfiguracionBuena(cluster().host());

    const Corrida c = correr();
    // The run must still succeed: an earlier folder that cannot be cleared is logged, not fatal.
    ASSERT_EQ(c.estado, 0) << c.salidaError.toStdString() << bitacora().toStdString();
    // The system's reason appears in parentheses after the folder path.
    EXPECT_TRUE(bitacora().contains(QStringLiteral(" - No se pudieron limpiar las carpetas temporales de respaldos "
                                                   "anteriores: ") +
                                    viejo + QStringLiteral(" (Permiso denegado)\r\n")))
        << bitacora().toStdString();
    // The immutable file keeps its content, and the archive is written anyway.
    EXPECT_EQ(leer(miembro), QByteArray("killed run"));
    EXPECT_TRUE(leerZip(archivoFechado()).has_value());
}

// While the backup lock is held elsewhere, the run refuses with exit code 4. It touches neither
// the staging folder nor the outcome beyond RESPALDOOK.
TEST_F(V7backup, ARunWhileAnotherHoldsTheLockDoesNotTouchTheStagingFolder) {
    escribirConfiguracionBuena();
    // The lock is taken in this test process and held until the end of the test, when otro is
    // destroyed.
    const BloqueoRespaldo otro(m_programa); // as the manual backup holds it
    ASSERT_TRUE(otro.tomado()) << otro.error().toStdString();
    // Today's staging folder is created as if the lock holder were using it. It must still be a
    // folder afterwards.
    QDir().mkpath(m_programa + QStringLiteral("r") + m_hoy); // the other run's folder
    const Corrida c = correr();
    EXPECT_EQ(c.estado, 4);
    EXPECT_TRUE(bitacora().contains(QStringLiteral(" - No se realizó el respaldo. No se inició el respaldo: otro "
                                                   "respaldo está en curso")))
        << bitacora().toStdString();
    EXPECT_TRUE(QFileInfo(m_programa + QStringLiteral("r") + m_hoy).isDir());
    // Even a run refused for the lock leaves RESPALDOOK as Falso.
    EXPECT_EQ(valorConfiguracion("RESPALDOOK"), QStringLiteral("Falso"));
}

TEST_F(V7backup, TakesTheOtherDriverNameWhenTheFirstIsNotRegistered) {
    // A private ODBC configuration folder. Pointing ODBCSYSINI at it makes the driver manager read
    // these files instead of the system ones.
    const QString odbc = m_servidor->carpeta().path() + QStringLiteral("odbc/");
    QDir().mkpath(odbc);
    {
        QFile ini(odbc + QStringLiteral("odbcinst.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The only registered driver section is "PostgreSQL ODBC Driver(UNICODE)". The run
        // succeeding shows it can connect through that name.
        ini.write("[PostgreSQL ODBC Driver(UNICODE)]\nDriver=psqlodbcw.so\nCommLog=0\nDebug=0\n");
        // A temporary QFile opened for writing creates an empty odbc.ini and closes it at the end
        // of the statement.
        QFile(odbc + QStringLiteral("odbc.ini")).open(QIODevice::WriteOnly);
    }
    escribirConfiguracionBuena(cluster().host());
    // A null first argument keeps the inherited PATH. Only ODBCSYSINI is replaced.
    const Corrida c = correr(QString(), odbc);
    EXPECT_EQ(c.estado, 0) << c.salidaError.toStdString();
    EXPECT_TRUE(QFileInfo::exists(archivoFechado()));
    EXPECT_EQ(valorConfiguracion("RESPALDOOK"), QStringLiteral("Verdadero"));
}

// Each failure leaves its log line, RESPALDOOK false where it could be written, and nothing behind.
TEST_F(V7backup, FailureTable) {
    // The line expected from every case that ends before any connection exists. Those cases also
    // leave RESPALDOOK at the Verdadero value set before the run.
    const QString sinRespaldoOk = QStringLiteral(
        " - No se registró RESPALDOOK = Falso: la ejecución terminó antes de conectarse con el servidor.");
    struct Caso {
        // Shown by SCOPED_TRACE, so a failure names its case.
        const char* nombre;
        // Sets up the settings, key store or server for the case. It runs after the per-case
        // reset.
        std::function<void()> preparar;
        QString path; // null: the test's own
        // Every one of these must appear in the log. The first, trimmed, must also appear on
        // standard error.
        QStringList lineas;
        QString respaldoOk; // expected value afterwards
        // Expected exit code.
        int estado;
        // Runs right after the run and before the checks. It restores shared state, such as a
        // stopped cluster or a changed key store, or checks side effects. It may be empty.
        std::function<void()> despues;
    };
    // Used as PATH in the "7za missing" case, so no 7za can be found.
    const QString vacio = m_servidor->carpeta().path() + QStringLiteral("sin-programas");
    QDir().mkpath(vacio);
    // An installation whose pg_dump fails: the real tools, but a pg_dump that says so and exits 1.
    const QString falsa = m_servidor->carpeta().path() + QStringLiteral("pgfalso/");
    // The fake installation links every real tool except pg_dump. Only the dump step fails.
    QDir().mkpath(falsa + QStringLiteral("bin"));
    for (const QString& t : QDir(cluster().binFolder()).entryList(QDir::Files)) {
        if (t != QLatin1String("pg_dump")) {
            QFile::link(cluster().binFolder() + QLatin1Char('/') + t, falsa + QStringLiteral("bin/") + t);
        }
    }
    {
        QFile f(falsa + QStringLiteral("bin/pg_dump"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script prints one error line to stderr and exits 1. The case expects that line and
        // the status to be copied into the log.
        f.write("#!/bin/sh\necho 'pg_dump: error: simulated failure' >&2\nexit 1\n");
        f.close();
        // Owner-only permissions, with execute set so the run can start it.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // An installation that belongs to the server's OS user, whose programs only leave a mark.
    const QString ajena = m_servidor->carpeta().path() + QStringLiteral("ajena/");
    // Created only if one of the foreign installation's scripts runs. The case checks it is absent
    // afterwards.
    const QString marca = m_servidor->carpeta().path() + QStringLiteral("marca");
    QDir().mkpath(ajena + QStringLiteral("bin"));
    // The four names replace the tools with scripts that do nothing but touch marca.
    for (const char* t : {"pg_dump", "pg_dumpall", "pg_config", "psql"}) {
        QFile f(ajena + QStringLiteral("bin/") + QString::fromLatin1(t));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\ntouch '" + QFile::encodeName(marca) + "'\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    {
        // The folder is handed to the cluster's OS user. Changing ownership to another user needs
        // the privilege the test process has.
        const passwd* pw = ::getpwnam(cluster().osOwner().toLocal8Bit().constData());
        ASSERT_NE(pw, nullptr);
        // Only the ajena folder itself changes owner. Its bin folder and scripts keep the test
        // user as owner.
        ASSERT_EQ(::chown(QFile::encodeName(ajena).constData(), pw->pw_uid, pw->pw_gid), 0);
    }
    const QString registro = m_servidor->registro();
    // Each call rebuilds the key store from scratch with only RutaPg and PuertoPg under the
    // Globals key. write returns an error object whose isSet() is false on success.
    auto rutaPg = [registro](const QString& ruta) {
        // Removing the store first means no value written earlier survives into the next case.
        QFile::remove(registro);
        keystore::KeyStore ks(registro);
        const QString globals = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\VELIRO7\\Globals");
        ASSERT_FALSE(ks.write(globals, QStringLiteral("RutaPg"), ruta).isSet());
        ASSERT_FALSE(ks.write(globals, QStringLiteral("PuertoPg"), QString::number(cluster().port())).isSet());
    };
    // An ordinary empty file. Used as the folder part of an archive path, it makes the archive's
    // folder impossible to create.
    const QString archivoEnArchivo = m_servidor->carpeta().path() + QStringLiteral("un-archivo");
    {
        QFile f(archivoEnArchivo);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Computed once. The "server down" case stops the cluster, which is later started again.
    const QString puerto = QString::number(cluster().port());

    const Caso casos[] = {
        {"settings file missing",
         [] {},
         QString(),
         {QStringLiteral(" - No se realizó el respaldo. No se encontró el archivo de configuración (v7.respaldo.dat)."),
          QStringLiteral(" Línea 4 - Ocurrió el error No. 53. Causa: "), sinRespaldoOk},
         QStringLiteral("Verdadero"),
         2,
         {}},
        {"settings file empty",
         [&] { escribirArchivoConfiguracion(QByteArray()); },
         QString(),
         {QStringLiteral(" - El archivo de configuración (v7.respaldo.dat) no contiene información o su contenido fue "
                         "alterado. Configure nuevamente el respaldo automático."),
          sinRespaldoOk},
         QStringLiteral("Verdadero"),
         2,
         {}},
        {"wrong password",
         [&] {
             // A wrong password fails at connection time with exit code 1. The server's "password
             // authentication failed" text reaches the log, but the password itself must not.
             escribirConfiguracion(kJefe.usuario, QStringLiteral("no-es-la-clave"), cluster().host(), puerto,
                                   archivoDestino());
         },
         QString(),
         {QStringLiteral(" - Ocurrió el error No. -2147467259. Causa: "),
          QStringLiteral("password authentication failed"), sinRespaldoOk},
         QStringLiteral("Verdadero"),
         1,
         {}},
        {"server down",
         [&] {
             // The settings are written before the stop, so only the connection fails.
             escribirConfiguracionBuena();
             // The cluster is stopped here and started again by despues before any check queries
             // it.
             ASSERT_TRUE(cluster().stop());
         },
         QString(),
         {QStringLiteral(" - Ocurrió el error No. -2147467259. Causa: "), sinRespaldoOk},
         QStringLiteral("Verdadero"),
         1,
         [] { ASSERT_TRUE(cluster().start()); }},
        {"version gate fails",
         [&] {
             // The server's row now names R1.10, newer than the R1.00 the run writes on success.
             // The run ends with exit code 3 and quotes the newer version.
             escribirConfiguracionBuena();
             // The loop's reset puts the old version back before the next case.
             ASSERT_TRUE(cluster().psql(QStringLiteral("UPDATE config_veliro.configuracion SET valor = 'R1.10 - "
                                                       "2019/02/01' WHERE descripcion = 'VER_V7BACKUP'")));
         },
         QString(),
         {QStringLiteral(" - Se ha detectado que su Módulo de Respaldo Automático no cuenta con la versión de "
                         "actualización más reciente.\r\nLa última versión disponible es R1.10 - 2019/02/01\r\n")},
         QStringLiteral("Falso"),
         3,
         {}},
        {"a settings field empty",
         [&] {
             // Only four lines: the archive path is missing. This gives exit code 2 and the
             // "altered" message instead of the empty-file one.
             escribirArchivoConfiguracion(cifrarConClave(kJefe.usuario, false).toUtf8() + "\r\n" +
                                          cifrarConClave(kJefe.clave, false).toUtf8() + "\r\n127.0.0.1\r\n" +
                                          puerto.toUtf8() + "\r\n");
         },
         QString(),
         {QStringLiteral(" - El archivo de configuración de respaldo ha sido alterado. Configure nuevamente el "
                         "respaldo automático.")},
         QStringLiteral("Falso"),
         2,
         {}},
        {"pg_dump failing",
         [&] {
             // Good settings, but the key store points at the installation whose pg_dump fails.
             escribirConfiguracionBuena();
             // despues points the key store back at the real installation for the next cases.
             rutaPg(falsa);
         },
         QString(),
         {QStringLiteral(" - No se realizó el respaldo. El Respaldo NO se generó satisfactoriamente: pg_dump terminó "
                         "con el estado 1."),
          QStringLiteral("pg_dump: error: simulated failure")},
         QStringLiteral("Falso"),
         4,
         [&] { rutaPg(cluster().installFolder()); }},
        // None of its programs runs as root with the password; the log names the folder, and no archive is made.
        {"installation of another OS user",
         [&] {
             // The run must refuse the foreign-owned installation before starting any of its
             // programs.
             escribirConfiguracionBuena();
             // Points the key store at the installation owned by the cluster's OS user.
             rutaPg(ajena);
         },
         QString(),
         {QStringLiteral(" - No se realizó el respaldo. No se ejecutó ningún programa de la carpeta ") + ajena +
          QStringLiteral("bin: la carpeta ") + QDir::cleanPath(ajena) + QStringLiteral(" pertenece al usuario \"") +
          cluster().osOwner() + QLatin1Char('"')},
         QStringLiteral("Falso"),
         4,
         [&] {
             // The mark file is absent, so none of the scripts ran.
             EXPECT_FALSE(QFileInfo::exists(marca));
             // Restores the key store to the real installation.
             rutaPg(cluster().installFolder());
         }},
        // Without the key store nothing tells where PostgreSQL is: the log names the store.
        {"key store missing",
         [&] {
             // The run falls back to the program folder's SGBDR/ and logs that. With no pg_dump
             // there, the dump ends with status 127.
             escribirConfiguracionBuena();
             // Only the key store is missing; the settings stay good.
             QFile::remove(registro);
         },
         QString(),
         {QStringLiteral(" - No se encontró el almacén de claves del registro ") + registro +
              QStringLiteral(" (variable V7_REGISTRY): no se conoce la instalación de PostgreSQL; se usa ") +
              m_programa + QStringLiteral("SGBDR/"),
          QStringLiteral(
              " - No se realizó el respaldo. El Respaldo NO se generó satisfactoriamente: pg_dump terminó con "
              "el estado 127.")},
         QStringLiteral("Falso"),
         4,
         [&] { rutaPg(cluster().installFolder()); }},
        {"7za missing",
         [&] { escribirConfiguracionBuena(); },
         vacio,
         {QStringLiteral(" - No se realizó el respaldo. No se logro crear el archivo de respaldo: ") +
          archivoFechado()},
         QStringLiteral("Falso"),
         4,
         {}},
        // A backup meant for a disk that is not mounted must not land on the local one, nor in cron's folder.
        {"archive folder missing",
         [&] {
             // The archive folder does not exist. The run must refuse rather than create it, and
             // despues checks it was not created.
             escribirConfiguracion(kJefe.usuario, kJefe.clave, cluster().host(), puerto,
                                   m_servidor->carpeta().path() + QStringLiteral("sin-montar/base.zip"));
         },
         QString(),
         {QStringLiteral(" - No se realizó el respaldo. No se logro crear el archivo de respaldo: ") +
          m_servidor->carpeta().path() + QStringLiteral("sin-montar/base_") + m_hoy +
          QStringLiteral(".zip\r\nNo se ha encontrado la ruta de acceso: ") + m_servidor->carpeta().path() +
          QStringLiteral("sin-montar")},
         QStringLiteral("Falso"),
         4,
         [&] { EXPECT_FALSE(QFileInfo::exists(m_servidor->carpeta().path() + QStringLiteral("sin-montar"))); }},
        {"relative archive path",
         [&] {
             // A relative path still gets the date stamp (r/b_<yyyyMMdd>.zip) in the message, but
             // it is refused for not being absolute.
             escribirConfiguracion(kJefe.usuario, kJefe.clave, cluster().host(), puerto, QStringLiteral("r/b.zip"));
         },
         QString(),
         {QStringLiteral(" - No se realizó el respaldo. No se logro crear el archivo de respaldo: r/b_") + m_hoy +
          QStringLiteral(".zip\r\nLa ruta del archivo no es absoluta")},
         QStringLiteral("Falso"),
         4,
         {}},
        {"archive folder cannot be written",
         [&] {
             // The archive's folder would be an existing regular file, so creating the archive
             // fails. Only the message's common prefix is checked.
             escribirConfiguracion(kJefe.usuario, kJefe.clave, cluster().host(), puerto,
                                   archivoEnArchivo + QStringLiteral("/base.zip"));
         },
         QString(),
         {QStringLiteral(" - No se realizó el respaldo. No se logro crear el archivo de respaldo: ")},
         QStringLiteral("Falso"),
         4,
         {}},
    };
    // Each case starts from the same state: no settings file, no day's log, a running cluster,
    // RESPALDOOK Verdadero and the old version row. A Falso afterwards therefore shows the run
    // wrote it, and a Verdadero shows it never reached that write.
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        // Removing the settings file is also the whole setup of the "settings file missing" case,
        // whose preparar does nothing.
        QFile::remove(m_programa + QStringLiteral("config/v7.respaldo.dat"));
        QFile::remove(m_programa + QStringLiteral("log/resp_") + m_hoy + QStringLiteral(".log"));
        // Fails early if a previous case's despues did not restart the cluster.
        ASSERT_TRUE(cluster().isRunning());
        ASSERT_TRUE(cluster().psql(QStringLiteral(
            "UPDATE config_veliro.configuracion SET valor = 'Verdadero' WHERE descripcion = 'RESPALDOOK';\n"
            "UPDATE config_veliro.configuracion SET valor = 'R0.90 - 2016/01/15' "
            "WHERE descripcion = 'VER_V7BACKUP';")));
        caso.preparar();
        // A null path keeps the inherited PATH. vacio replaces it, so 7za is not found.
        const Corrida c = correr(caso.path);
        // despues runs before the checks because valorConfiguracion needs the cluster, which the
        // "server down" case left stopped.
        if (caso.despues) {
            caso.despues();
        }
        EXPECT_EQ(c.estado, caso.estado) << c.salidaError.toStdString();
        const QString log = bitacora();
        for (const QString& l : caso.lineas) {
            EXPECT_TRUE(log.contains(l)) << "missing: " << l.toStdString() << "\nlog:\n" << log.toStdString();
        }
        // No case may copy the real password into the log.
        EXPECT_FALSE(log.contains(kJefe.clave)) << log.toStdString();
        // trimmed() drops the leading space and any trailing CRLF, so the text is matched inside
        // the standard error output.
        EXPECT_TRUE(c.salidaError.contains(caso.lineas.first().trimmed())) << c.salidaError.toStdString();
        if (!caso.respaldoOk.isNull()) {
            EXPECT_EQ(valorConfiguracion("RESPALDOOK"), caso.respaldoOk);
        }
        // No failure leaves a dated archive. sinRestos then checks for staging folders and
        // password-bearing files.
        EXPECT_FALSE(QFileInfo::exists(archivoFechado()));
        sinRestos();
    }
}

// Settings files that hold no settings, or are no file at all: told at once as such, exit 2, and the log
// gets no raw control byte and no megabytes of garbage.
TEST_F(V7backup, BadSettingsFiles) {
    // Each case puts something unusable at the settings path. Every run must end with exit code 2
    // within 20 s, with a short log free of raw control bytes.
    const QString ruta = m_programa + QStringLiteral("config/v7.respaldo.dat");
    const QString alterado =
        QStringLiteral(" - El archivo de configuración (v7.respaldo.dat) no contiene información "
                       "o su contenido fue alterado. Configure nuevamente el respaldo automático.");
    // A settings file that would be valid, used only as the text of the UTF-16 case.
    const QByteArray bueno = cifrarConClave(kJefe.usuario, false).toUtf8() + "\r\n" +
                             cifrarConClave(kJefe.clave, false).toUtf8() + "\r\nlocalhost\r\n5432\r\n/r/b.zip\r\n";
    const QString utf16 = QString::fromUtf8(bueno);
    struct Caso {
        const char* nombre;
        std::function<void()> preparar;
        QString linea;
    };
    // The cases cover terminal escape sequences and bell or control bytes, a byte-order mark with
    // 16-bit units, blank lines, a 10 MB line, a port with an escape sequence inside it, a folder,
    // a dangling link and a FIFO. The last three get their own error numbers and messages instead
    // of the "altered" line.
    const Caso casos[] = {
        {"garbage", [&] { escribirArchivoConfiguracion("\x1b[31mhola\x07\r\nmundo\r\n\x01\x02\r\n"); }, alterado},
        {"UTF-16",
         [&] {
             // The FF FE byte-order mark, followed by the raw 16-bit code units of the same text.
             escribirArchivoConfiguracion(QByteArray("\xff\xfe") +
                                          QByteArray(reinterpret_cast<const char*>(utf16.utf16()), utf16.size() * 2));
         },
         alterado},
        {"blank lines", [&] { escribirArchivoConfiguracion("\r\n  \r\n\r\n"); }, alterado},
        {"a 10 MB line", [&] { escribirArchivoConfiguracion(QByteArray(10 * 1024 * 1024, 'A') + "\r\n"); }, alterado},
        {"port is no number",
         [&] {
             // The escape sequence makes the port not a number. The check is that it is rejected,
             // not passed to the log raw.
             escribirConfiguracion(kJefe.usuario, kJefe.clave, QStringLiteral("localhost"),
                                   QStringLiteral("54\x1b[2J32"), QStringLiteral("/r/b.zip"));
         },
         alterado},
        {"a folder", [&] { ASSERT_TRUE(QDir().mkpath(ruta)); },
         QStringLiteral(" Línea 4 - Ocurrió el error No. 75. Causa: Error de acceso a la ruta o el archivo: ") + ruta +
             QStringLiteral(" es una carpeta, no un archivo")},
        {"a dangling link", [&] { ASSERT_TRUE(QFile::link(m_programa + QStringLiteral("no-existe.dat"), ruta)); },
         QStringLiteral(" Línea 4 - Ocurrió el error No. 53. Causa: No se ha encontrado el archivo: ") + ruta +
             QStringLiteral(" es un enlace a ") + m_programa + QStringLiteral("no-existe.dat, que no existe")},
        // Nobody ever writes into it: the run must not wait for a writer.
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(ruta).constData(), 0600), 0); },
         QStringLiteral(" Línea 4 - Ocurrió el error No. 75. Causa: Error de acceso a la ruta o el archivo: ") + ruta +
             QStringLiteral(" no es un archivo regular")},
    };
    // The config folder must exist before mkfifo or QFile::link can create an entry in it.
    QDir().mkpath(m_programa + QStringLiteral("config"));
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        // QFile::remove deletes a file, FIFO or the link itself, not its target. removeRecursively
        // handles the folder case. Together they clear whatever the previous case left.
        QFile::remove(ruta);
        QDir(ruta).removeRecursively();
        // The day's log is removed, so each case reads only its own lines.
        QFile::remove(m_programa + QStringLiteral("log/resp_") + m_hoy + QStringLiteral(".log"));
        caso.preparar();
        QElapsedTimer reloj;
        reloj.start();
        const Corrida c = correr();
        // 20 s is far beyond a normal settings check. A run that opens the FIFO and waits for a
        // writer, or that processes the 10 MB line slowly, exceeds it.
        EXPECT_LT(reloj.elapsed(), 20000);
        EXPECT_EQ(c.estado, 2) << c.salidaError.toStdString();
        QFile f(m_programa + QStringLiteral("log/resp_") + m_hoy + QStringLiteral(".log"));
        // Every case must still produce a log file.
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray log = f.readAll();
        EXPECT_TRUE(QString::fromUtf8(log).contains(caso.linea + QStringLiteral("\r\n")))
            << log.left(2000).toStdString();
        // Under 4000 bytes: the 10 MB line must not be copied into the log.
        EXPECT_LT(log.size(), 4000);
        // char may be signed, so each byte is cast to unsigned char first. Bytes of UTF-8
        // multibyte characters are then 0x80 or more and pass; only raw control bytes other than
        // CR and LF fail.
        for (const char b : log) {
            const auto u = static_cast<unsigned char>(b);
            EXPECT_TRUE(u >= 0x20 || b == '\r' || b == '\n') << "control byte " << int(u);
        }
    }
    QFile::remove(ruta);
}

// A link never leads a run into someone else's files: not at the staging folder, not at the work files
// in config/, not at the log.
TEST_F(V7backup, LinksAreNeverFollowed) {
    // A folder outside the program folder whose file must keep its text through both runs.
    const QString victima = m_servidor->carpeta().path() + QStringLiteral("victima/");
    QDir().mkpath(victima);
    escribir(victima + QStringLiteral("importante.txt"), "keep me");
    escribirConfiguracionBuena(cluster().host());
    const QString staging = m_programa + QStringLiteral("r") + m_hoy;
    // Today's staging path is made a symlink to the victim folder. cleanPath drops the trailing
    // slash from the target.
    ASSERT_TRUE(QFile::link(QDir::cleanPath(victima), staging));
    Corrida c = correr();
    // Exit code 4: the run stops at the link instead of using or clearing the folder behind it.
    EXPECT_EQ(c.estado, 4);
    EXPECT_TRUE(bitacora().contains(staging + QStringLiteral(" es un enlace simbólico"))) << bitacora().toStdString();
    EXPECT_EQ(leer(victima + QStringLiteral("importante.txt")), QByteArray("keep me"));
    EXPECT_TRUE(QFileInfo(staging).isSymLink()); // refused, not removed
    // The link is removed so the second run can create a real staging folder.
    QFile::remove(staging);

    // Links at the packer's output, the dump's error output and the log: replaced or refused, never written.
    QDir().mkpath(m_programa + QStringLiteral("config"));
    // Both folders must exist before links can be placed inside them.
    QDir().mkpath(m_programa + QStringLiteral("log"));
    const QString log = m_programa + QStringLiteral("log/resp_") + m_hoy + QStringLiteral(".log");
    QFile::remove(log);
    // Three links at the run's work-file names and at today's log, all pointing at the victim
    // file.
    for (const QString& enlace : {m_programa + QStringLiteral("config/r_backup.txt"),
                                  m_programa + QStringLiteral("config/v7.Backup.txt"), log}) {
        ASSERT_TRUE(QFile::link(victima + QStringLiteral("importante.txt"), enlace)) << enlace.toStdString();
    }
    // The run must succeed despite the links.
    c = correr();
    EXPECT_EQ(c.estado, 0) << c.salidaError.toStdString();
    // Standard error is checked, not the log, because the log's path was a link.
    EXPECT_TRUE(c.salidaError.contains(QStringLiteral(" - El respaldo se llevo a cabo correctamente")))
        << c.salidaError.toStdString();
    EXPECT_EQ(leer(victima + QStringLiteral("importante.txt")), QByteArray("keep me"));
    // The packer's output link was replaced by a regular file.
    EXPECT_FALSE(QFileInfo(m_programa + QStringLiteral("config/r_backup.txt")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(archivoFechado()));
    // The day's log is removed so that sinRestos scans no file left at that path.
    QFile::remove(log);
    sinRestos();
}

// SIGTERM while pg_dump runs: the dump is stopped, nothing of the run is left, one line says why and the
// outcome is recorded. The password was never in a file, not even while the dump ran.
TEST_F(V7backup, SigtermStopsTheToolsAndLeavesNothing) {
    // The run is stopped while the dump is held. It must end that dump and leave no process, file
    // or password behind.
    escribirConfiguracionBuena(cluster().host());
    // Holds the dump so the test can act while it runs. esperarVolcado returns a nonzero process
    // id once the dump is held, and 0 when it is not.
    test::VolcadoDetenido detenido;
    auto p = lanzar();
    // Zero means no dump was held in time, and the test stops.
    ASSERT_NE(detenido.esperarVolcado(), 0) << bitacora().toStdString();
    const QString staging = m_programa + QStringLiteral("r") + m_hoy;
    // After masking out the user and owner bits, nothing may remain, so the staging folder has no
    // group or other permissions.
    EXPECT_EQ(QFileInfo(staging).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser |
                                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner),
              QFile::Permissions());
    // At least one process tied to the staging path exists while the dump is held.
    EXPECT_FALSE(test::procesosCon(staging).isEmpty());
    sinRestos(false); // the password is in no file while the dump runs

    ::kill(pid_t(p->processId()), SIGTERM);
    // The program handles SIGTERM and exits normally with 128+15 = 143.
    EXPECT_EQ(esperarFin(*p), 128 + SIGTERM);
    // No process tied to the staging path survives the stop.
    EXPECT_TRUE(test::procesosCon(staging).isEmpty()) << test::procesosCon(staging).join('\n').toStdString();
    EXPECT_TRUE(bitacora().contains(QStringLiteral(" - No se realizó el respaldo. La ejecución fue interrumpida por "
                                                   "la señal SIGTERM; se detuvieron sus procesos")))
        << bitacora().toStdString();
    // Exactly one "not done" line, so the stop was not also logged as a second failure.
    EXPECT_EQ(bitacora().count(QStringLiteral(" - No se realizó el respaldo.")), 1);
    EXPECT_EQ(valorConfiguracion("RESPALDOOK"), QStringLiteral("Falso"));
    sinRestos();
}

// V7backup killed outright (the out-of-memory killer, kill -9) while pg_dump runs and while 7za packs: the
// tool, under its guardian, dies with it at once; RESPALDOOK, false since the run began, stays false
// for the login; the next run removes the staging folder and the packing folder that were left.
TEST_F(V7backup, AKilledRunLeavesNoToolRunningAndRespaldookFalse) {
    // Two passes kill the program outright, first while the dump is held, then while a fake 7za
    // packs. A final run must then clean up and succeed.
    escribirConfiguracionBuena(cluster().host());
    const QString staging = m_programa + QStringLiteral("r") + m_hoy;
    // Receives the fake 7za's process id, so the test knows which process to watch.
    const QString marca = m_servidor->carpeta().path() + QStringLiteral("7za.pid");
    for (const bool empaque : {false, true}) {
        SCOPED_TRACE(empaque ? "during 7za" : "during pg_dump");
        // Set to Verdadero before each pass, so a later Falso shows the run itself wrote it while
        // still running.
        ponerRespaldoOk("Verdadero");
        std::optional<test::VolcadoDetenido> detenido;
        if (empaque) {
            // It writes part of the archive, then works for good.
            falso7za("if [ \"$1\" = a ]; then printf 'PK\\003\\004 part of it' > \"$3\"; echo $$ > '" +
                     QFile::encodeName(marca) + "'; exec sleep 300; fi\nexec 7za \"$@\"\n");
        } else {
            // Only the dump pass holds the dump. In the packing pass the real pg_dump runs to its
            // end.
            detenido.emplace();
        }
        auto p = lanzar();
        qint64 herramienta = 0;
        if (empaque) {
            // Waits up to 60 s for a non-empty pid file, which means packing has started.
            ASSERT_TRUE(esperarHasta([&] { return QFileInfo(marca).size() > 0; }, 60000)) << bitacora().toStdString();
            herramienta = leer(marca).trimmed().toLongLong();
        } else {
            ASSERT_NE(detenido->esperarVolcado(), 0) << bitacora().toStdString();
            // Exactly one process must be tied to the staging path. Its pid is the first
            // space-separated field of its line.
            const QStringList enCurso = test::procesosCon(staging);
            ASSERT_EQ(enCurso.size(), 1) << enCurso.join('\n').toStdString();
            herramienta = enCurso[0].section(QLatin1Char(' '), 0, 0).toLongLong();
        }
        EXPECT_EQ(test::programaDe(herramienta), p->processId()); // under its guardian, not a shell's child
        // RESPALDOOK already reads Falso while the run is still working.
        EXPECT_EQ(valorConfiguracion("RESPALDOOK"), QStringLiteral("Falso"));

        ::kill(pid_t(p->processId()), SIGKILL);
        // SIGKILL cannot be handled, so the program ends as a CrashExit, which esperarFin reports
        // as 128+9 = 137.
        EXPECT_EQ(esperarFin(*p), 128 + SIGKILL);
        // Within 2 s the tool is gone or a zombie, so it did not outlive the program.
        EXPECT_TRUE(esperarHasta([&] { return !vivo(herramienta); }, 2000)) << herramienta;
        EXPECT_TRUE(test::procesosCon(staging).isEmpty()) << test::procesosCon(staging).join('\n').toStdString();
        // Releases the held dump before the checks and before the next pass.
        detenido.reset();
        // No code ran after the kill, so the Falso written at the start stays.
        EXPECT_EQ(valorConfiguracion("RESPALDOOK"), QStringLiteral("Falso"));
        EXPECT_FALSE(QFileInfo::exists(archivoFechado()));
        // The packing pass leaves exactly one packing folder, and the dump pass leaves none.
        EXPECT_EQ(empaques().size(), empaque ? 1 : 0) << empaques().join(' ').toStdString();
        // The fake 7za and its pid file go, so the next pass and the final run use the real 7za
        // and start with no pid file.
        QFile::remove(m_programa + QStringLiteral("7za"));
        QFile::remove(marca);
    }

    // The final run removes the left staging and packing folders, logs the cleanup, and records
    // Verdadero.
    const Corrida c = correr();
    EXPECT_EQ(c.estado, 0) << c.salidaError.toStdString();
    EXPECT_TRUE(empaques().isEmpty()) << empaques().join(' ').toStdString();
    EXPECT_TRUE(bitacora().contains(QStringLiteral(" - Se eliminaron los restos de una ejecución anterior que no "
                                                   "terminó: ") +
                                    staging))
        << bitacora().toStdString();
    EXPECT_EQ(valorConfiguracion("RESPALDOOK"), QStringLiteral("Verdadero"));
    EXPECT_TRUE(leerZip(archivoFechado()).has_value());
    sinRestos();
}

// While a restore's mark stands the database may be partial: no archive of it replaces the day's (perhaps
// the very archive being restored).
TEST_F(V7backup, ARestoreThatDidNotFinishStopsTheRun) {
    // While a restore mark written from this folder stands, the run ends with exit code 6. It
    // leaves the day's archive as it was and writes only RESPALDOOK = Falso.
    escribirConfiguracionBuena(cluster().host());
    // Text stands in place of the archive being restored. It must survive byte for byte.
    escribir(archivoFechado(), "the day's archive, being restored");
    ponerRespaldoOk("Verdadero");
    MarcaRestauracion marca;
    marca.archivo = archivoFechado();
    marca.inicio = QDateTime(QDate(2026, 12, 9), QTime(14, 5));
    marca.usuario = kJefe.usuario;
    marca.proceso = 4242;
    // marcarRestauracion returns an empty string on success.
    ASSERT_EQ(marcarRestauracion(marca), QString());

    const Corrida c = correr();
    // Exit code 6 is the restore-mark refusal.
    EXPECT_EQ(c.estado, 6) << c.salidaError.toStdString();
    // The log gives the mark's start as day/month/year and hour:minute, and names the archive from
    // the mark.
    EXPECT_TRUE(bitacora().contains(
        QStringLiteral(" - No se realizó el respaldo. La última restauración de la base de datos no terminó (comenzó "
                       "el 09/12/2026 a las 14:05): la base de datos puede estar incompleta. Archivo de respaldo: ") +
        archivoFechado() +
        QStringLiteral(". No se respalda una base de datos que puede estar incompleta: ejecute nuevamente la "
                       "restauración desde las Herramientas Administrativas.\r\n")))
        << bitacora().toStdString();
    EXPECT_EQ(leer(archivoFechado()), QByteArray("the day's archive, being restored"));
    EXPECT_EQ(valorConfiguracion("RESPALDOOK"), QStringLiteral("Falso"));
    // The version row keeps its SetUp value, so the run stopped before its version step.
    EXPECT_EQ(valorConfiguracion("VER_V7BACKUP"), QStringLiteral("R0.90 - 2016/01/15")); // nothing else ran
    EXPECT_TRUE(empaques().isEmpty());
    sinRestos();
    // The file mark is cleared, so later tests are not stopped by it.
    ASSERT_EQ(borrarMarcaRestauracion(), QString());
}

// The server's mark of a restore that did not finish, left from another program folder, stops the run as the
// file mark does. A file mark of this folder whose restore left no mark on the server (it stopped before
// changing anything, or a complete restore from any folder cleared the server's since) does not.
TEST_F(V7backup, TheServersMarkStopsTheRunAndAFileMarkWithoutItDoesNot) {
    // First a server-side mark made from another folder must stop the run. Then a file mark with
    // no server mark must not.
    escribirConfiguracionBuena(cluster().host());
    escribir(archivoFechado(), "the day's archive, being restored");
    // A superuser connection from the cluster's own connection string, used to write and clear the
    // server-side mark.
    db::Connection superusuario;
    superusuario.setConnectionString(cluster().connectionString());
    db::DbError e;
    ASSERT_TRUE(superusuario.open(e)) << e.description.toStdString();
    // The mark names another program folder, which the log must quote.
    MarcaRestauracion otra = nuevaMarcaRestauracion(archivoFechado(), kJefe.usuario);
    otra.inicio = QDateTime(QDate(2026, 12, 9), QTime(14, 5));
    otra.carpeta = QStringLiteral("/opt/otra instalacion/");
    // Returns an empty string once the server holds the mark.
    ASSERT_EQ(marcarRestauracionServidor(superusuario, otra), QString());

    Corrida c = correr();
    EXPECT_EQ(c.estado, 6) << c.salidaError.toStdString();
    EXPECT_TRUE(bitacora().contains(
        QStringLiteral(" - No se realizó el respaldo. La última restauración de la base de datos no terminó (comenzó "
                       "el 09/12/2026 a las 14:05): la base de datos puede estar incompleta. Archivo de respaldo: ") +
        archivoFechado() +
        QStringLiteral(". Se ejecutó desde la carpeta /opt/otra instalacion/. No se respalda una base de datos que "
                       "puede estar incompleta: ejecute nuevamente la restauración desde las Herramientas "
                       "Administrativas.\r\n")))
        << bitacora().toStdString();
    EXPECT_EQ(leer(archivoFechado()), QByteArray("the day's archive, being restored"));
    EXPECT_EQ(valorConfiguracion("RESPALDOOK"), QStringLiteral("Falso"));
    EXPECT_TRUE(empaques().isEmpty());
    sinRestos();
    // The server mark is cleared before the second half, so only the file mark remains.
    ASSERT_EQ(borrarMarcaRestauracionServidor(superusuario), QString());

    // A file mark of this folder alone does not stop the run.
    ASSERT_EQ(marcarRestauracion(nuevaMarcaRestauracion(archivoFechado(), kJefe.usuario)), QString());
    c = correr();
    EXPECT_EQ(c.estado, 0) << c.salidaError.toStdString() << bitacora().toStdString();
    EXPECT_TRUE(leerZip(archivoFechado()).has_value());
    EXPECT_EQ(valorConfiguracion("RESPALDOOK"), QStringLiteral("Verdadero"));
    // The successful run leaves the file mark in place.
    EXPECT_TRUE(leerMarcaRestauracion().has_value()); // the restore's to clear
    ASSERT_EQ(borrarMarcaRestauracion(), QString());
}

// A server that restarts while 7za packs: the outcome is written once it answers again.
TEST_F(V7backup, TheOutcomeIsWrittenWhenTheServerAnswersAgain) {
    // The server is down exactly while the packed archive is finished. The outcome must still be
    // written once the server is back.
    escribirConfiguracionBuena(cluster().host());
    const Pausa pausa = falso7zaEnPausa();
    auto p = lanzar();
    // Waits up to 60 s for packing to start.
    ASSERT_TRUE(esperarHasta([&] { return QFileInfo::exists(pausa.marca); }, 60000)) << bitacora().toStdString();
    // The server stops while 7za is paused, before the run writes its outcome.
    ASSERT_TRUE(cluster().stop());
    // Lets the fake 7za continue with the real packing.
    escribir(pausa.seguir, "");
    // Three seconds let the run finish packing and find the server gone before it comes back.
    QTest::qWait(3000); // the run ends its packing and finds no server
    ASSERT_TRUE(cluster().start());
    // Exit code 0: the run waited for the server instead of failing.
    EXPECT_EQ(esperarFin(*p), 0);
    EXPECT_TRUE(bitacora().contains(QStringLiteral(" - El respaldo se llevo a cabo correctamente")))
        << bitacora().toStdString();
    // No line about failing to record RESPALDOOK, and the value reads Verdadero.
    EXPECT_FALSE(bitacora().contains(QStringLiteral("No se pudo registrar RESPALDOOK"))) << bitacora().toStdString();
    EXPECT_EQ(valorConfiguracion("RESPALDOOK"), QStringLiteral("Verdadero"));
    sinRestos();
}

// A stop that comes after the tested archive took its final name: the archive is kept and the log says so,
// never that no backup was made.
TEST_F(V7backup, AStopAfterTheArchiveIsInPlaceKeepsItAndSaysSo) {
    // A stop after the archive is in place keeps the archive and logs that. The outcome still ends
    // up as Verdadero.
    escribirConfiguracionBuena(cluster().host());
    const Pausa pausa = falso7zaEnPausa();
    auto p = lanzar();
    ASSERT_TRUE(esperarHasta([&] { return QFileInfo::exists(pausa.marca); }, 60000)) << bitacora().toStdString();
    // Writers of the configuration held off: the run's last write waits with its archive in place.
    QProcess cerrojo;
    // A separate psql session holds the advisory lock keyed by
    // hashtext('config_veliro.configuracion') for up to 600 s. PGAPPNAME labels the session so it
    // can be found and ended. The password is passed only in this child's environment.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), cluster().password());
    env.insert(QStringLiteral("PGAPPNAME"), QStringLiteral("v7-cerrojo-configuracion"));
    cerrojo.setProcessEnvironment(env);
    cerrojo.start(cluster().binFolder() + QStringLiteral("/psql"),
                  {QStringLiteral("-h"), cluster().host(), QStringLiteral("-p"), QString::number(cluster().port()),
                   QStringLiteral("-U"), cluster().superuser(), QStringLiteral("-d"), QStringLiteral("veliro7"),
                   QStringLiteral("-c"),
                   QStringLiteral("SELECT pg_advisory_lock(hashtext('config_veliro.configuracion')), pg_sleep(600)")});
    // Waits until pg_locks shows that session's advisory lock granted, so the run's last
    // configuration write will block.
    ASSERT_TRUE(esperarHasta([] {
        return cluster().scalar(QStringLiteral("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a USING (pid) "
                                               "WHERE a.application_name = 'v7-cerrojo-configuracion' AND "
                                               "l.locktype = 'advisory' AND l.granted")) == QLatin1String("1");
    }));
    // Lets packing go on. The run then finishes the archive and blocks on the lock.
    escribir(pausa.seguir, "");
    // The success line shows the archive has its final name. The extra 300 ms give the run time to
    // reach the blocked write.
    ASSERT_TRUE(esperarHasta([&] { return bitacora().contains(QStringLiteral("correctamente")); }, 60000));
    QTest::qWait(300);

    ::kill(pid_t(p->processId()), SIGTERM);
    // The lock is let go only once the stop is handled: released sooner, the run may end on its own first.
    ASSERT_TRUE(
        esperarHasta([&] { return bitacora().contains(QStringLiteral("interrumpida por la señal SIGTERM")); }, 10000))
        << bitacora().toStdString();
    // The lock session is ended only after the stop is logged. If it were released sooner, the run
    // could finish on its own first.
    cluster().psql(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = "
                                  "'v7-cerrojo-configuracion'"));
    cerrojo.waitForFinished(10000);
    // The handled SIGTERM still ends the run with 143.
    EXPECT_EQ(esperarFin(*p), 128 + SIGTERM);
    // The line names the kept dated archive and states that it was complete and verified.
    EXPECT_TRUE(bitacora().contains(QStringLiteral(" - La ejecución fue interrumpida por la señal SIGTERM después de "
                                                   "que el respaldo quedó completo y verificado en ") +
                                    archivoFechado() + QStringLiteral("; el archivo se conserva.\r\n")))
        << bitacora().toStdString();
    // No "not done" line after a stop that came with the archive already in place.
    EXPECT_FALSE(bitacora().contains(QStringLiteral("No se realizó el respaldo"))) << bitacora().toStdString();
    const auto zip = leerZip(archivoFechado());
    ASSERT_TRUE(zip.has_value());
    // The kept archive has all three members.
    EXPECT_EQ(zip->miembros.size(), 3);
    EXPECT_EQ(valorConfiguracion("RESPALDOOK"), QStringLiteral("Verdadero"));
    sinRestos();
}

// A frozen server backend: the run ends at its time limit with its line, stops its tools and lets the
// next run take the lock and succeed.
TEST_F(V7backup, TimeLimitEndsAFrozenRun) {
    // A frozen dump must end the run at its time limit with exit code 5. A later run must still
    // succeed.
    escribirConfiguracionBuena(cluster().host());
    int congelado = 0;
    {
        test::VolcadoDetenido detenido;
        // V7_LIMITE_RESPALDO set to 4 makes the run's time limit 4 seconds. The log quotes both
        // the number and the variable.
        auto p = lanzar({{QStringLiteral("V7_LIMITE_RESPALDO"), QStringLiteral("4")}});
        congelado = detenido.esperarVolcado();
        ASSERT_NE(congelado, 0) << bitacora().toStdString();
        // SIGSTOP freezes the process whose id esperarVolcado returned.
        ASSERT_EQ(::kill(congelado, SIGSTOP), 0);
        // The hold is released, so only the SIGSTOP keeps that process from going on.
        detenido.liberar();
        // Exit code 5 marks the time limit.
        EXPECT_EQ(esperarFin(*p), 5);
    }
    ::kill(congelado, SIGCONT);
    // Once the frozen process is continued, no process tied to the staging path may remain.
    const QString staging = m_programa + QStringLiteral("r") + m_hoy;
    EXPECT_TRUE(test::procesosCon(staging).isEmpty());
    EXPECT_TRUE(bitacora().contains(QStringLiteral(" - No se realizó el respaldo. Se agotó el tiempo límite de la "
                                                   "ejecución (4 segundos; variable V7_LIMITE_RESPALDO)")))
        << bitacora().toStdString();
    EXPECT_EQ(valorConfiguracion("RESPALDOOK"), QStringLiteral("Falso"));
    sinRestos();

    // The next run succeeds, so the timed-out run left no lock or staging folder in the way.
    const Corrida c = correr();
    EXPECT_EQ(c.estado, 0) << c.salidaError.toStdString();
    EXPECT_EQ(valorConfiguracion("RESPALDOOK"), QStringLiteral("Verdadero"));
}

// Runs started at once for a server without the program's rows leave one row per key.
TEST_F(V7backup, RunsAtOnceLeaveOneRowPerKey) {
    // Eight runs started together against a server without the two rows. Each row must be created
    // exactly once.
    escribirConfiguracionBuena(cluster().host());
    // With both rows gone, every run has to insert rather than update them.
    ASSERT_TRUE(cluster().psql(QStringLiteral(
        "DELETE FROM config_veliro.configuracion WHERE descripcion IN ('VER_V7BACKUP', 'RESPALDOOK');")));
    std::vector<std::unique_ptr<QProcess>> corridas;
    // All eight are started before any is waited on, so they overlap.
    for (int i = 0; i < 8; ++i) {
        corridas.push_back(lanzar());
    }
    for (auto& p : corridas) {
        const int estado = esperarFin(*p);
        // A run either succeeds (0) or is turned away with 4 while another holds the backup lock.
        EXPECT_TRUE(estado == 0 || estado == 4) << estado;
    }
    // Counting rows per key gives "RESPALDOOK=1,VER_V7BACKUP=1" only if no concurrent insert
    // duplicated a key.
    EXPECT_EQ(
        cluster().scalar(QStringLiteral("SELECT string_agg(descripcion || '=' || n, ',' ORDER BY descripcion) "
                                        "FROM (SELECT descripcion, count(*) AS n FROM config_veliro.configuracion "
                                        "WHERE descripcion IN ('VER_V7BACKUP', 'RESPALDOOK') GROUP BY 1) x")),
        QStringLiteral("RESPALDOOK=1,VER_V7BACKUP=1"));
}

} // namespace
