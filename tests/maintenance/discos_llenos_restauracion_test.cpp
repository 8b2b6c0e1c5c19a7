// The restore on full disks: a small tmpfs as the work folder, as the program folder, and under a tablespace
// of the server for the load. Each message names the disk that filled, no good archive is called damaged,
// no size of the work folder leaves the database emptied, and the run after room is made completes.
#include "core/disco_lleno.h"
#include "tests/maintenance/restauracion_comun.h"
#include "tests/support/disco_pequeno.h"

using namespace v7;
using namespace v7::test;

namespace {

const QString kVaciadaTexto = QStringLiteral("La base de datos se vació para montar el respaldo");

class DiscosLlenos : public ConDiscosPequenos<Restauracion> {
protected:
    // A table made after the backup: while it is there, the restore has not touched the database.
    static void marcarDespues() {
        ASSERT_TRUE(PgCluster::instance().psql(QStringLiteral("CREATE TABLE public.despues_del_respaldo (t text);")));
    }
    static bool intacta() {
        return PgCluster::instance().scalar(QStringLiteral("SELECT to_regclass('public.despues_del_respaldo') IS NOT "
                                                           "NULL")) == QLatin1String("t");
    }
    // Nothing changed: the database as it was, and neither mark.
    static void sinCambios() {
        EXPECT_TRUE(intacta());
        EXPECT_FALSE(marcaDelServidor().has_value());
        EXPECT_FALSE(leerMarcaRestauracion().has_value());
    }
    // Restored: the archive's database, its staff logins, and neither mark.
    static void restaurada() {
        EXPECT_FALSE(intacta());
        EXPECT_EQ(PgCluster::instance().scalar(QStringLiteral("SELECT count(*) FROM catalogos.usuarios")),
                  QStringLiteral("5"));
        staffEnSusGrupos();
        EXPECT_FALSE(marcaDelServidor().has_value());
        EXPECT_FALSE(leerMarcaRestauracion().has_value());
    }
    static void noDiceDanado(const QString& mensaje) {
        EXPECT_FALSE(mensaje.contains(QStringLiteral("dañado"))) << mensaje.toStdString();
        EXPECT_FALSE(mensaje.contains(QStringLiteral("corrupto"))) << mensaje.toStdString();
    }
    // The restore with alAvanzar told of each step's progress (3: the drops begin; 4: the load) and status.
    ResultadoRestauracion restaurarCon(const QString& archivo,
                                       const std::function<void(int, const QString&)>& alAvanzar) {
        InterfazRestauracion ui;
        ui.avance = alAvanzar;
        ui.aviso = [this](const Fallo& f) { m_avisos << f.texto; };
        ui.terminarSesiones = sinPreguntaDeSesiones();
        ui.elegirZona = [] { return kZona; };
        return restaurarRespaldo(archivo, ui);
    }
};

// Work folders of every size, a page apart, from below the extracted archive to one that holds the whole
// run: each run either stops with nothing changed, naming the work folder's disk (while 7za extracts, while
// pg_restore writes the dump's definitions, while the scripts and the load's work list are written before
// the drops), or completes. None leaves the database emptied; the archive is never called damaged.
TEST_F(DiscosLlenos, NoSizeOfTheWorkFolderLeavesTheDatabaseEmptied) {
    const QString archivo = respaldar(QStringLiteral("trabajo.zip"));
    const QByteArray copia = leer(archivo);
    qint64 miembros = 0;
    for (const QString& m : entradas(archivo)) {
        miembros += enPaginas(miembro(archivo, m).size());
    }
    marcarDespues();
    DiscoPequeno trabajo(m_dir.file(QStringLiteral("trabajo")), miembros);
    ASSERT_TRUE(trabajo.ok()) << trabajo.error().toStdString();
    sesion().RutaTemporal = trabajo.ruta();
    const QString lleno = mensajeDiscoLleno(Disco::Trabajo, trabajo.ruta());

    const QStringList etapas = {QStringLiteral("7za: System ERROR:"), QStringLiteral("pg_restore: error: could not"),
                                QStringLiteral("No se pudieron preparar los archivos de la restauración")};
    QSet<QString> vistas;
    bool completa = false;
    for (qint64 tamano = miembros - 4 * kPagina; !completa && tamano < miembros + 1024 * kPagina; tamano += kPagina) {
        SCOPED_TRACE(tamano);
        ASSERT_TRUE(trabajo.redimensionar(tamano));
        const ResultadoRestauracion r = restaurar(archivo);
        noDiceDanado(r.mensaje.texto);
        completa = r.ok;
        if (completa) {
            break;
        }
        ASSERT_TRUE(r.rechazado) << r.mensaje.texto.toStdString();
        EXPECT_TRUE(r.mensaje.texto.startsWith(lleno)) << r.mensaje.texto.toStdString();
        EXPECT_TRUE(r.mensaje.texto.endsWith(QStringLiteral("La base de datos no fue modificada.")));
        for (const QString& e : etapas) {
            if (r.mensaje.texto.contains(e)) {
                vistas.insert(e);
            }
        }
        sinCambios();
    }
    EXPECT_TRUE(completa);
    EXPECT_EQ(vistas, QSet<QString>(etapas.begin(), etapas.end()));
    restaurada();
    EXPECT_EQ(leer(archivo), copia);
}

// A program folder without room for the restore's log, or for its mark, stops it before anything changes;
// one that fills once the drops begin loses only log lines, which stderr and the closing message tell. Room
// made, a run writes them all.
TEST_F(DiscosLlenos, AFullProgramFolderStopsBeforeTheDropsAndLostLogLinesAreTold) {
    const QString archivo = respaldar(QStringLiteral("programa.zip"));
    marcarDespues();
    DiscoPequeno programa(paths::programFolder(), 1024 * 1024, "0755");
    ASSERT_TRUE(programa.ok()) << programa.error().toStdString();
    const QString lleno = mensajeDiscoLleno(Disco::Programa, paths::programFolder());

    programa.llenar();
    {
        SalidaDeErrores errores(m_dir.file(QStringLiteral("errores1.txt")));
        const ResultadoRestauracion r = restaurar(archivo);
        const QString salida = errores.texto();
        EXPECT_TRUE(r.rechazado);
        EXPECT_TRUE(r.mensaje.texto.startsWith(QStringLiteral("No se pudo escribir el registro de la restauración ") +
                                               rutaLogRestauracion(QDate::currentDate()) + QStringLiteral(": ") +
                                               lleno))
            << r.mensaje.texto.toStdString();
        EXPECT_TRUE(salida.contains(QStringLiteral("V7Tools: no se pudo escribir en el registro")))
            << salida.toStdString();
        sinCambios();
    }

    // Room for the log's first lines, none left for the restore's mark: still nothing changes.
    programa.vaciar();
    {
        const ResultadoRestauracion r = restaurarCon(archivo, [&](int, const QString& estado) {
            if (estado.startsWith(QStringLiteral("Buscando otras sesiones"))) {
                programa.llenar();
            }
        });
        EXPECT_TRUE(r.rechazado);
        EXPECT_TRUE(r.mensaje.texto.startsWith(lleno + QStringLiteral("\r\nNo se pudo registrar el inicio de la "
                                                                      "restauración: ")))
            << r.mensaje.texto.toStdString();
        sinCambios();
    }

    programa.vaciar();
    {
        SalidaDeErrores errores(m_dir.file(QStringLiteral("errores2.txt")));
        const ResultadoRestauracion r = restaurarCon(archivo, [&](int valor, const QString&) {
            if (valor == 3) {
                // The log's first lines and the file mark are written by now. The log's last page is filled up
                // too, so its next line needs room the disk no longer has.
                QFile log(rutaLogRestauracion(QDate::currentDate()));
                ASSERT_TRUE(log.open(QIODevice::Append));
                log.write(QByteArray(int(kPagina - log.size() % kPagina), '\n'));
                log.close();
                programa.llenar();
            }
        });
        const QString salida = errores.texto();
        EXPECT_TRUE(r.ok) << r.mensaje.texto.toStdString();
        EXPECT_EQ(iconoDe(r.mensaje.gravedad), MsgIcon::Warning);
        EXPECT_TRUE(r.mensaje.texto.startsWith(QStringLiteral("La base de datos ha sido restaurada correctamente")));
        EXPECT_TRUE(r.mensaje.texto.contains(QStringLiteral(" anotaciones en el registro de la restauración ") +
                                             rutaLogRestauracion(QDate::currentDate()) + QStringLiteral(": ") + lleno))
            << r.mensaje.texto.toStdString();
        EXPECT_TRUE(salida.contains(QStringLiteral("--- carga: pg_restore con "))) << salida.toStdString();
        restaurada();
    }

    programa.vaciar();
    marcarDespues();
    const ResultadoRestauracion r = restaurar(archivo);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.mensaje.texto, restauradaConJefa2());
    restaurada();
    EXPECT_TRUE(leer(rutaLogRestauracion(QDate::currentDate())).contains("--- carga: pg_restore con "));
}

// The server's disk (here a tablespace's) fills during the load: the message says it is the server's, that
// the database was emptied and must be restored again, and never that the archive is damaged. Room made on
// the server, the rerun completes.
TEST_F(DiscosLlenos, AFullServerDiskAtTheLoadIsTheServersAndTheRerunCompletes) {
    auto& c = PgCluster::instance();
    // The server's owner must reach the tablespace's folder.
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0711), 0);
    DiscoPequeno datos(m_dir.file(QStringLiteral("tablespace")), 16 * 1024 * 1024, "0755");
    ASSERT_TRUE(datos.ok()) << datos.error().toStdString();
    const QString ubicacion = datos.ruta() + QStringLiteral("chico");
    ASSERT_TRUE(QDir().mkpath(ubicacion));
    ASSERT_EQ(QProcess::execute(QStringLiteral("chown"), {c.osOwner(), ubicacion}), 0);
    // Whatever happens, nothing of the tablespace outlives the test (nor the disk under it).
    struct SinTablespace {
        ~SinTablespace() {
            PgCluster::instance().psql(
                QStringLiteral("DROP SCHEMA IF EXISTS grande CASCADE; DROP TABLESPACE IF EXISTS chico;"));
        }
    } sinTablespace;
    ASSERT_TRUE(c.psql(QStringLiteral("CREATE TABLESPACE chico LOCATION ") + lit(ubicacion) + QLatin1Char(';')));
    ASSERT_TRUE(c.psql(QStringLiteral("CREATE SCHEMA grande; CREATE TABLE grande.filas TABLESPACE chico AS SELECT g, "
                                      "md5(g::text) AS t FROM generate_series(1, 20000) g;")));
    const QString archivo = respaldar(QStringLiteral("servidor.zip"));
    marcarDespues();

    const ResultadoRestauracion r = restaurarCon(archivo, [&](int valor, const QString&) {
        if (valor == 4) {
            datos.llenar(16 * 1024); // the drops are done: the load finds the server's disk full
        }
    });
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.rechazado);
    EXPECT_TRUE(r.mensaje.texto.startsWith(mensajeDiscoLleno(Disco::Servidor))) << r.mensaje.texto.toStdString();
    EXPECT_TRUE(r.mensaje.texto.contains(QStringLiteral("No space left on device")));
    EXPECT_TRUE(r.mensaje.texto.contains(kVaciadaTexto));
    EXPECT_FALSE(r.mensaje.texto.contains(QStringLiteral("No hay espacio libre en el disco de la carpeta")));
    noDiceDanado(r.mensaje.texto);
    EXPECT_TRUE(marcaDelServidor().has_value());
    EXPECT_TRUE(leerMarcaRestauracion().has_value());

    datos.vaciar();
    const ResultadoRestauracion otra = restaurar(archivo);
    EXPECT_TRUE(otra.ok) << otra.mensaje.texto.toStdString();
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT count(*) FROM grande.filas")), QStringLiteral("20000"));
    restaurada();
}

} // namespace
