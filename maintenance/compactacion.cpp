/*
 * Runs the maintenance compaction: it checks that the server answers and that the login may
 * reindex, writes the vacuumdb command into a script in the session's temporary folder, runs it
 * with the password in its environment and judges it by its exit status, then sends REINDEX
 * DATABASE on the session's connection. Progress reaches avance as fixed bar values from 10 to 50,
 * and each stage's label is sent first without and then with "OK".
 */
#include "maintenance/compactacion.h"

#include "core/archivos.h"
#include "core/errores.h"
#include "core/scripts.h"
#include "core/servidor.h"
#include "core/session.h"
#include "maintenance/derechos.h"
#include "maintenance/mantenimiento.h"
#include "platform/paths.h"
#include "platform/process.h"

#include <QFile>
#include <QFileInfo>

namespace v7 {

namespace {

using err::kCrLf;

} // namespace

// With no tool folder, the bare name is left for the shell to find on its search path. Every value
// goes through citarSh, and stdout and stderr go to the two files that compactarBase checks after
// the run.
QString comandoCompactar(const QString& carpetaBin, const QString& servidor, int puerto, const QString& usuario,
                         const QString& salida, const QString& errores) {
    const QString vacuumdb = carpetaBin.isEmpty() ? QStringLiteral("vacuumdb")
                                                  : citarSh(paths::withSlash(carpetaBin) + QStringLiteral("vacuumdb"));
    return vacuumdb + QStringLiteral(" -d veliro7 -f -z -w -h ") + citarSh(servidor) + QStringLiteral(" -p ") +
           QString::number(puerto) + QStringLiteral(" -U ") + citarSh(usuario) + QStringLiteral(" > ") +
           citarSh(salida) + QStringLiteral(" 2> ") + citarSh(errores);
}

Resultado<QString> compactarBase(const std::function<void(int, const QString&)>& avance) {
    // A null avance is skipped. An empty texto is still passed on, and per the caller's contract
    // it leaves the label as it was.
    auto paso = [&](int valor, const QString& texto = QString()) {
        if (avance) {
            avance(valor, texto);
        }
    };
    const SessionState& s = sesion();

    paso(10, QStringLiteral("Verificando el estado del servidor..."));
    if (!EstadoServidor()) {
        return fallo(QStringLiteral("Al parecer el servidor no está en ejecución, verifique lo anterior e inténtelo "
                                    "nuevamente"));
    }
    paso(10, QStringLiteral("Verificando el estado del servidor...OK"));
    paso(20, QStringLiteral("Realizando prueba de conexión..."));
    if (!VerificarConexion().isEmpty()) {
        return fallo(QStringLiteral("No se pudo establecer conexión con el servidor"));
    }
    // A login that may not reindex the database is told so before anything runs.
    if (const QString sinDerecho = motivoSinDerechoCompactar(); !sinDerecho.isEmpty()) {
        return fallo(sinDerecho, Gravedad::Aviso);
    }
    // The connection's "OK" is shown only after the rights check, so a refused login never sees
    // that stage marked done.
    paso(20, QStringLiteral("Realizando prueba de conexión...OK"));
    paso(30, QStringLiteral("Ejecutando proceso para compactar la base de datos..."));
    paso(32);

    const QString carpeta = paths::withSlash(s.RutaTemporal);
    if (const QString sinCarpeta = paths::sinCarpetaTrabajo(carpeta); !sinCarpeta.isEmpty()) {
        return fallo(sinCarpeta);
    }
    const QString script = carpeta + QStringLiteral("v7.Compact.bat");
    const QString salida = carpeta + QStringLiteral("Mantenimiento.txt");
    const QString errores = carpeta + QStringLiteral("Mantenimiento.err.txt");
    process::Restos restos;
    for (const QString& f : {script, salida, errores}) {
        restos.agregar(f);
    }
    // The old output is removed first so that the existence check after the run sees only this
    // run's output, not a file left by an earlier compaction.
    QFile::remove(salida);

    if (CrearArchivoBat(script,
                        comandoCompactar(carpetaHerramientas(), s.ServidorIP, s.PuertoBD, s.UsuarioBD, salida, errores),
                        QString()) != QLatin1String("OK")) {
        return fallo(QStringLiteral("No se creó el archivo de configuración para compactar la base de datos"));
    }
    // The value stays -1 when the runner reports no status, and the status check below then treats
    // that as a failure.
    int estado = -1;
    // The password reaches vacuumdb in its environment only.
    if (const QString noLanzado = EjecutarArchivoBat(script, &estado, entornoClave(s.ClaveBD)); !noLanzado.isEmpty()) {
        // The runner's text names what it refused to start (a program that another user could change).
        return fallo(QStringLiteral("No se logró lanzar el archivo de proceso por lotes para compactar la BD") + kCrLf +
                     noLanzado);
    }
    paso(36);
    if (!QFileInfo::exists(salida)) {
        return fallo(QStringLiteral("No se econtró el archivo \"Mantenimiento.txt\"") + kCrLf +
                     QStringLiteral("Reintentelo nuevamente"));
    }
    // vacuumdb leaves its (empty) output file also when it could not connect: only its status tells.
    if (estado != 0) {
        // For example, with estado 1 the message reads "…(vacuumdb terminó con el código 1):",
        // followed by the lines lineasDestacadasEn picks from the error file.
        return fallo(QStringLiteral("No se logró compactar la base de datos (vacuumdb terminó con el código ") +
                     QString::number(estado) + QStringLiteral("):") + kCrLf + lineasDestacadasEn(errores).join(kCrLf) +
                     kCrLf + QStringLiteral("Reintentelo nuevamente"));
    }
    paso(40, QStringLiteral("Ejecutando proceso para compactar la base de datos...OK"));
    paso(40, QStringLiteral("Ejecutando proceso para reindexar la base de datos..."));

    db::DbError e;
    // The reindex runs on the session's own connection, only after vacuumdb has finished, and the
    // server's failure comes back in e.
    const bool reindexado = sentenciaLarga(QStringLiteral("REINDEX DATABASE veliro7"), e);
    paso(45);
    if (!reindexado) {
        return fallo(QStringLiteral("No se logró reindexar la base") + kCrLf + e.description);
    }
    // The bar reaches kCompactaMaximo only when both the vacuum and the reindex succeeded. Every
    // failure returns earlier, leaving the bar where it stood.
    paso(kCompactaMaximo, QStringLiteral("Ejecutando proceso para reindexar la base de datos...OK"));
    return QStringLiteral("El mantenimiento se ha realizado satisfactoriamente");
}

} // namespace v7
