// The restore's entry point: the list of its steps, each in a file of its own (restauracion_pasos.h).
#include "maintenance/restauracion.h"

#include "core/disco_lleno.h"
#include "core/marca_restauracion.h"
#include "core/servidor.h"
#include "core/session.h"
#include "maintenance/archivo_confiable.h"
#include "maintenance/mantenimiento.h"
#include "maintenance/restauracion_pasos.h"
#include "maintenance/restauracion_roles.h"
#include "platform/events.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/programa_confiable.h"

#include <QDateTime>

namespace v7 {

namespace {

using err::kCrLf;
using namespace restauracion;

// The run may start: its lock taken, what a killed earlier run left cleared away, the server answering and
// the login allowed to mark it.
PosibleParada empezar(Corrida& c, const BloqueoRestauracion& bloqueo) {
    if (!bloqueo.tomado()) {
        return sinCambios(bloqueo.error() + kCrLf + kCrLf + kNoModificada);
    }
    // Under the lock, what a killed earlier run left goes: its tools now, its extracted archive below.
    terminarHerramientasAbandonadas(c.carpeta, QStringLiteral("al iniciar una restauración"));
    // The extracted archive (the roles' password hashes among it) and every script go on every way out.
    c.restos.agregar(c.carpeta);
    // The shared connection must answer (a server restarted meanwhile, or a session ended by another restore,
    // leaves it open but dead): it is opened again when it does not.
    if (!VerificarConexion().isEmpty() || servidorPerdido()) {
        return sinCambios(QStringLiteral("No se pudo establecer conexión con el servidor"));
    }
    // A login that may not mark the server restores nothing: it is told so before the archive is opened and
    // before any other session is asked about.
    if (const QString sinDerecho = events::esperar([] { return probarMarcaRestauracionServidor(); });
        !sinDerecho.isEmpty()) {
        return sinCambios(sinDerecho + kCrLf + kCrLf + kNoModificada);
    }
    return std::nullopt;
}

// The log's first lines, and the scripts and the room of the load's work list: whatever the restore must
// write before the load is written before anything changes, so a disk too small stops it here.
PosibleParada escribirAntesDeVaciar(Corrida& c, const QString& archivo, const ArchivoVerificado& v) {
    c.log = rutaLogRestauracion(QDate::currentDate());
    const QString inicio =
        QStringLiteral("=== ") + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
        QStringLiteral(" restauración de ") + archivo + QStringLiteral(" (respaldo: ") + v.checksum.motor +
        QStringLiteral("; instalado: ") + v.motorInstalado + QStringLiteral(")\n");
    if (const QString noEscrito = anexarLog(c.log, inicio); !noEscrito.isEmpty()) {
        return sinCambios(QStringLiteral("No se pudo escribir el registro de la restauración ") + c.log +
                          QStringLiteral(": ") + noEscrito + kCrLf + kCrLf + kNoModificada);
    }
    QString noEscrito = escribirScriptRoles(c, v);
    if (noEscrito.isEmpty()) {
        noEscrito = escribirCarga(c, v);
    }
    if (!noEscrito.isEmpty()) {
        const QString lleno =
            diceDiscoLleno(noEscrito) ? mensajeDiscoLleno(Disco::Trabajo, c.trabajo) + kCrLf : QString();
        return sinCambios(lleno + QStringLiteral("No se pudieron preparar los archivos de la restauración: ") +
                          noEscrito + kCrLf + kCrLf + kNoModificada);
    }
    return std::nullopt;
}

} // namespace

ResultadoRestauracion restaurarRespaldo(const QString& archivo, const InterfazRestauracion& ui) {
    // The archive is extracted there: never into a folder relative to wherever the program was started.
    if (const QString sinCarpeta = paths::sinCarpetaTrabajo(sesion().RutaTemporal); !sinCarpeta.isEmpty()) {
        ResultadoRestauracion r;
        r.rechazado = true;
        r.mensaje.texto = sinCarpeta;
        return r;
    }
    // The status probe keeps off the shared connection while the restore uses it from its threads.
    events::OperacionLarga larga;
    SessionState& s = sesion();
    const QString trabajo = paths::withSlash(s.RutaTemporal);
    // One restore at a time in this work folder; the lock outlives the removal of what the run leaves.
    const BloqueoRestauracion bloqueo(trabajo);
    RastroCorrida rastro;
    Corrida c(ui, s, rastro, trabajo);
    // Every tool of the run carries its extraction folder in its environment: one that outlives a killed run
    // is known by it.
    const process::MarcaEntorno marca(kMarcaHerramientas, c.carpeta);

    c.paso(0, QStringLiteral("Verificando estado del servidor..."));
    if (const PosibleParada p = empezar(c, bloqueo)) {
        return c.terminar(*p);
    }
    // Nothing changes before the archive has been proven loadable.
    c.paso(1, QStringLiteral("Descompactando el archivo del respaldo..."));
    c.bin = carpetaHerramientas();
    // Nothing that another OS user could have changed runs as root: neither the archive nor the tools.
    if (const QString ajeno =
            motivoRespaldoAjeno(archivo) +
            programa::motivoHerramientas(c.bin, {QStringLiteral("pg_config"), QStringLiteral("psql"),
                                                 QStringLiteral("pg_restore"), QStringLiteral("pg_dump")});
        !ajeno.isEmpty()) {
        return c.terminar(sinCambios(ajeno + kCrLf + kCrLf + kNoModificada));
    }
    const ArchivoVerificado v = verificarArchivo(archivo, c.carpeta, c.bin, [&] {
        c.paso(2, QStringLiteral("Verificando la versión instalada del motor de datos PostgreSQL..."));
    });
    if (!v.ok()) {
        return c.terminar(sinCambios(mensajeArchivoRechazado(v)));
    }
    if (const PosibleParada p = escribirAntesDeVaciar(c, archivo, v)) {
        return c.terminar(*p);
    }
    if (const PosibleParada p = liberarLaBase(c)) {
        return c.terminar(*p);
    }
    if (const PosibleParada p = vaciarLaBase(c, archivo)) {
        return c.terminar(*p);
    }
    QStringList staffIncompletos;
    if (const PosibleParada p = rolesAntesDeLaCarga(c, v, staffIncompletos)) {
        return c.terminar(*p);
    }
    c.paso(4, QStringLiteral("Montando el respaldo, este proceso puede tardar varios minutos, por favor espere..."));
    ListaCarga plan;
    if (const PosibleParada p = montar(c, v, plan)) {
        return c.terminar(*p);
    }

    // The steps after the load: their failures are gathered; once the server is gone the rest cannot run.
    completarCarga(c, v, plan);
    ZonaCorrida zona;
    if (const PosibleParada p = textoYZona(c, v, zona)) {
        return c.terminar(*p);
    }
    if (c.sinServidor) {
        return c.terminar(perdidaAl(QStringLiteral("después de montar el respaldo")));
    }
    // The counts are the load's proof: a table that differs ends the run before anything is dated.
    c.paso(8, QStringLiteral("Comprobando integridad de la base de datos..."));
    if (const PosibleParada p = compararConteos(v.checksum)) {
        return c.terminar(*p);
    }
    guardarFechas(c, v.checksum);
    c.paso(9, QStringLiteral("Configurando variables de sistema..."));
    s.BaseDatosValida = true;
    c.r.integridad = true;
    if (const PosibleParada p = aplicarZonaGuardada(c, zona)) {
        return c.terminar(*p);
    }
    actualizarSecuencias(c);
    c.paso(-1, QStringLiteral("Asignando permisos a los usuarios..."));
    // The groups were made before the load.
    c.paso(-1, QStringLiteral("Creando roles de usuarios..."));
    if (const PosibleParada p = loginsDelPersonal(c, v, staffIncompletos)) {
        return c.terminar(*p);
    }
    permisosDeLosGrupos(c, v);
    // The database's own properties come after the logins and groups that its grants and settings name.
    aplicarPropiedades(c, v);
    c.paso(10, QStringLiteral("Proceso finalizado"));
    return cerrar(c, plan, staffIncompletos);
}

} // namespace v7
