// The backups on full disks: a small tmpfs as the work folder, the program folder (the staging folder, the
// scripts of V7backup, its log) and the archive's destination, for the maintenance window's backup and for
// V7backup run as the scheduled task runs it. Each message names the disk that filled (never the server's),
// no good archive is called corrupt, an older archive of that name stays as it was, a log line that cannot be
// written is told on stderr, and the run after room is made completes.
#include "core/cifrado.h"
#include "core/disco_lleno.h"
#include "tests/maintenance/restauracion_comun.h"
#include "tests/support/corrida_v7backup.h"
#include "tests/support/disco_pequeno.h"

using namespace v7;
using namespace v7::test;

namespace {

const QString kDelServidor = QStringLiteral("El servidor no tiene espacio en disco");

class DiscosLlenos : public ConDiscosPequenos<Restauracion> {
protected:
    void SetUp() override {
        ConDiscosPequenos<Restauracion>::SetUp();
        if (IsSkipped()) {
            return;
        }
        // Enough rows that the dump takes a few pages.
        ASSERT_TRUE(PgCluster::instance().psql(
            QStringLiteral("INSERT INTO adquis.pedidos (titulo) SELECT md5(g::text) FROM generate_series(1, 3000) g;"
                           "INSERT INTO config_veliro.configuracion VALUES ('VER_V7BACKUP', 'R0.90 - 2016/01/15');")));
    }

    // What a good backup holds, page by page: the staging folder's members and the archive.
    struct Tamanos {
        qint64 miembros = 0;
        qint64 archivo = 0;
    };
    Tamanos medir() {
        const QString archivo = respaldar(QStringLiteral("medida.zip"));
        Tamanos t;
        for (const QString& m : entradas(archivo)) {
            t.miembros += enPaginas(miembro(archivo, m).size());
        }
        t.archivo = enPaginas(QFileInfo(archivo).size());
        return t;
    }

    // One backup on the small disk: whether it wrote the archive, and what it said (the window's message,
    // V7backup's stderr).
    struct Intento {
        bool hecho = false;
        QString mensaje;
    };
    // The disk a page larger each time, from desde up to room for the whole run: each run that fails names
    // the disk that filled (lleno) and no other, never the server's, never a corrupt archive, and passes
    // alFallar's checks; at least one fails, and the run with room writes the archive.
    static void barrer(DiscoPequeno& disco, qint64 desde, const QString& lleno, const std::function<Intento()>& correr,
                       const std::function<void()>& alFallar) {
        int fallidas = 0;
        bool hecho = false;
        for (qint64 tamano = desde; !hecho && tamano < desde + 64 * kPagina; tamano += kPagina) {
            SCOPED_TRACE(tamano);
            ASSERT_TRUE(disco.redimensionar(tamano));
            const Intento i = correr();
            hecho = i.hecho;
            if (!hecho) {
                ++fallidas;
                EXPECT_TRUE(i.mensaje.contains(lleno)) << i.mensaje.toStdString();
                EXPECT_EQ(i.mensaje.count(QStringLiteral("No hay espacio libre en el disco")), 1)
                    << i.mensaje.toStdString();
                EXPECT_FALSE(i.mensaje.contains(kDelServidor)) << i.mensaje.toStdString();
                EXPECT_FALSE(i.mensaje.contains(QStringLiteral("corrupto"))) << i.mensaje.toStdString();
                alFallar();
            }
        }
        EXPECT_TRUE(hecho);
        EXPECT_GT(fallidas, 0);
    }
};

// The window's backup with a small disk under each folder it writes: the work folder (its scripts and their
// outputs), the program folder (the staging folder, 7za's words) and the destination. An older archive of
// the name stays as it was until the run with room replaces it.
TEST_F(DiscosLlenos, WindowBackupNamesTheDiskThatFilled) {
    const Tamanos t = medir();
    struct Caso {
        const char* nombre;
        QString carpeta; // where the small disk goes
        Disco disco;
        qint64 desde;
        const char* modo;
    };
    const Caso casos[] = {
        {"work folder", m_dir.file(QStringLiteral("trabajo")), Disco::Trabajo, kPagina, "0700"},
        {"program folder", paths::programFolder(), Disco::Programa, t.miembros - 8 * kPagina, "0755"},
        {"destination", m_dir.file(QStringLiteral("destino")), Disco::Destino, t.archivo - 2 * kPagina, "0700"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        DiscoPequeno disco(c.carpeta, c.desde, c.modo);
        ASSERT_TRUE(disco.ok()) << disco.error().toStdString();
        if (c.disco == Disco::Trabajo) {
            sesion().RutaTemporal = disco.ruta();
        }
        const QString destino = (c.disco == Disco::Destino ? disco.ruta() : m_dir.path()) + QStringLiteral("r.zip");
        escribir(destino, "older archive");
        barrer(
            disco, c.desde,
            mensajeDiscoLleno(c.disco, c.disco == Disco::Programa ? paths::programFolder() : disco.ruta()),
            [&] {
                ScriptedDialogs d;
                const MensajeRespaldo m = respaldoManual(destino);
                return Intento{m.ok, m.mensaje.texto};
            },
            [&] { EXPECT_EQ(leer(destino), "older archive"); });
        EXPECT_EQ(entradas(destino).size(), 3);
        sesion().RutaTemporal = paths::workFolder();
    }
}

// pg_dump that fills this computer's disk is told so, with its own words, never as the server's words.
TEST_F(DiscosLlenos, PgDumpOnAFullProgramFolderIsNotTheServers) {
    DiscoPequeno programa(paths::programFolder(), 8 * kPagina, "0755");
    ASSERT_TRUE(programa.ok()) << programa.error().toStdString();
    ScriptedDialogs d;
    const MensajeRespaldo m = respaldoManual(m_dir.file(QStringLiteral("r.zip")));
    ASSERT_FALSE(m.ok);
    EXPECT_TRUE(m.mensaje.texto.startsWith(mensajeDiscoLleno(Disco::Programa, paths::programFolder())))
        << m.mensaje.texto.toStdString();
    EXPECT_TRUE(m.mensaje.texto.contains(
        QStringLiteral("Detalle de pg_dump: pg_dump: error: could not write to output file: No space left on device")))
        << m.mensaje.texto.toStdString();
    EXPECT_FALSE(m.mensaje.texto.contains(kDelServidor));
    EXPECT_FALSE(m.mensaje.texto.contains(QStringLiteral("Detalle del servidor")));
    EXPECT_FALSE(QFileInfo::exists(m_dir.file(QStringLiteral("r.zip"))));
}

// V7backup as cron starts it.
class V7backupDiscosLlenos : public DiscosLlenos {
protected:
    // The five lines of the settings file, as the schedule window writes them.
    static void configurar(const QString& archivo) {
        auto& c = PgCluster::instance();
        QDir().mkpath(paths::programFolder() + QStringLiteral("config"));
        escribir(paths::programFolder() + QStringLiteral("config/v7.respaldo.dat"),
                 cifrarConClave(kJefe.usuario, false).toUtf8() + "\r\n" + cifrarConClave(kJefe.clave, false).toUtf8() +
                     "\r\n" + c.host().toUtf8() + "\r\n" + QByteArray::number(c.port()) + "\r\n" +
                     QFile::encodeName(archivo) + "\r\n");
    }
    static QString fechado(const QString& archivo) {
        return archivo.left(archivo.size() - 4) + QLatin1Char('_') +
               QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".zip");
    }
    static QString rutaBitacora() {
        return paths::programFolder() + QStringLiteral("log/resp_") +
               QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log");
    }
    static QString bitacora() { return QString::fromUtf8(leer(rutaBitacora())); }
    static QString respaldoOk() {
        return PgCluster::instance().scalar(
            QStringLiteral("SELECT valor FROM config_veliro.configuracion WHERE descripcion = 'RESPALDOOK'"));
    }
};

// The program folder (staging folder, scripts, log) and the destination too small: every failed run exits 4
// naming that disk on stderr, records RESPALDOOK false and leaves no archive; the run with room writes it.
TEST_F(V7backupDiscosLlenos, NamesTheDiskThatFilled) {
    const Tamanos t = medir();
    struct Caso {
        const char* nombre;
        QString carpeta;
        Disco disco;
        qint64 desde;
    };
    const Caso casos[] = {
        {"program folder", paths::programFolder(), Disco::Programa, t.miembros - 4 * kPagina},
        {"destination", m_dir.file(QStringLiteral("destino")), Disco::Destino, t.archivo - 2 * kPagina},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        DiscoPequeno disco(c.carpeta, 64 * kPagina, "0755");
        ASSERT_TRUE(disco.ok()) << disco.error().toStdString();
        const QString destino = (c.disco == Disco::Destino ? disco.ruta() : m_dir.path()) + QStringLiteral("b.zip");
        configurar(destino);
        int estado = -1;
        barrer(
            disco, c.desde,
            mensajeDiscoLleno(c.disco, c.disco == Disco::Destino ? disco.ruta() : paths::programFolder()),
            [&] {
                const CorridaV7backup r = correrV7backup();
                estado = r.estado;
                return Intento{r.estado == 0, r.salidaError};
            },
            [&] {
                EXPECT_EQ(estado, 4);
                EXPECT_EQ(respaldoOk(), QStringLiteral("Falso"));
                EXPECT_FALSE(QFileInfo::exists(fechado(destino)));
            });
        EXPECT_EQ(respaldoOk(), QStringLiteral("Verdadero"));
        EXPECT_EQ(entradas(fechado(destino)).size(), 3);
        QFile::remove(fechado(destino));
    }
}

// A program folder with no room at all: no line reaches the log, stderr says so line by line and in the run's
// last line; room made, the next run logs as always.
TEST_F(V7backupDiscosLlenos, LogLinesThatCannotBeWrittenAreToldOnStderr) {
    DiscoPequeno programa(paths::programFolder(), 64 * kPagina, "0755");
    ASSERT_TRUE(programa.ok()) << programa.error().toStdString();
    const QString destino = m_dir.file(QStringLiteral("b.zip"));
    configurar(destino);
    programa.llenar();
    const QString lleno = mensajeDiscoLleno(Disco::Programa, paths::programFolder());

    const CorridaV7backup r = correrV7backup();
    EXPECT_EQ(r.estado, 4) << r.salidaError.toStdString();
    EXPECT_TRUE(
        r.salidaError.contains(QStringLiteral("V7backup: la línea anterior no se pudo escribir en la bitácora ") +
                               rutaBitacora() + QStringLiteral(": ") + lleno))
        << r.salidaError.toStdString();
    // Its last line (then stderr's note that it could not be written either).
    const QString ultima = r.salidaError.trimmed().section(QLatin1Char('\n'), -2, -2);
    EXPECT_TRUE(ultima.contains(QStringLiteral(" - No se pudo escribir 1 línea de esta ejecución en la bitácora ") +
                                rutaBitacora() + QStringLiteral(": ") + lleno))
        << r.salidaError.toStdString();
    EXPECT_TRUE(bitacora().isEmpty());
    EXPECT_EQ(respaldoOk(), QStringLiteral("Falso"));

    programa.vaciar();
    const CorridaV7backup otra = correrV7backup();
    EXPECT_EQ(otra.estado, 0) << otra.salidaError.toStdString();
    EXPECT_TRUE(bitacora().contains(QStringLiteral(" - El respaldo se llevo a cabo correctamente en la siguiente "
                                                   "ubicación ") +
                                    fechado(destino)))
        << bitacora().toStdString();
    EXPECT_FALSE(otra.salidaError.contains(QStringLiteral("de esta ejecución en la bitácora")));
}

} // namespace
