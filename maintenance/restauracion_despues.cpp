// The steps after the load: full-text search and the time zone, the counts' proof, the dates, the
// sequences, the groups' privileges, and the closing message.
#include "maintenance/restauracion_pasos.h"

#include "core/config.h"
#include "core/consultas.h"
#include "core/listas.h"
#include "core/permisos.h"
#include "core/servidor.h"
#include "core/session.h"
#include "core/sql.h"
#include "core/sqlutil.h"
#include "maintenance/mantenimiento.h"
#include "maintenance/restauracion_roles.h"
#include "maintenance/texto_completo.h"
#include "maintenance/zona_horaria.h"
#include "platform/db.h"
#include "platform/events.h"

#include <QDateTime>

namespace v7::restauracion {

namespace {

using err::kCrLf;

// The schemas of the restored database (every one but the server's own).
QStringList esquemasDeLaBase() {
    // Every schema except those whose name starts with pg_ and information_schema, sorted by name;
    // used when the archive has no roles file.
    QStringList esquemas;
    const auto rs = sql::filas(QStringLiteral("SELECT nspname::text FROM pg_namespace WHERE nspname !~ '^pg_' AND "
                                              "nspname <> 'information_schema' ORDER BY nspname"))
                        .rs;
    // When the query gives no result set, the list comes back empty and no error reaches the
    // caller.
    for (; rs && !rs->eof(); rs->moveNext()) {
        esquemas << rs->text(0);
    }
    return esquemas;
}

// What a restore that ran to its end did differently from the archive, for its closing message: the roles
// file's statements that the server refused, the owners and the grantees the server lacks, and the archive's
// staff logins that exist without their login or group.
QStringList notasDeRoles(const ListaCarga& plan, const QStringList& staffIncompletos, const QString& login,
                         const QStringList& rechazadas) {
    // Each missing grantee names at most this many objects. For example, a role with 8 objects
    // shows the first five, then " y 3 más".
    constexpr int kObjetosPorRol = 5;
    QStringList notas;
    // The notes always come in this order: the refused lines of the roles file, the missing
    // owners, the grants to missing roles, and the incomplete staff logins. A list that is empty
    // adds no note.
    if (!rechazadas.isEmpty()) {
        notas << QStringLiteral("El servidor rechazó estas líneas del archivo de usuarios del respaldo (") +
                     kMiembroRoles + QStringLiteral("); las demás se aplicaron:") + kCrLf + QStringLiteral("   - ") +
                     rechazadas.join(kCrLf + QStringLiteral("   - "));
    }
    // login is the session's database user (see cerrar), and the objects of these owners went to
    // that user.
    if (!plan.propietariosFaltantes.isEmpty()) {
        notas << QStringLiteral("Los objetos de estos propietarios, que no existen en este servidor, quedaron a "
                                "nombre de ") +
                     login + QStringLiteral(": ") + plan.propietariosFaltantes.join(QStringLiteral(", ")) +
                     QLatin1Char('.');
    }
    if (!plan.concesionesSinRol.isEmpty()) {
        QString t = QStringLiteral("Se omitieron los permisos que el respaldo daba a estos roles, que no existen en "
                                   "este servidor:");
        for (auto it = plan.concesionesSinRol.cbegin(); it != plan.concesionesSinRol.cend(); ++it) {
            t += kCrLf + QStringLiteral("   - ") + it.key() + QStringLiteral(": ") +
                 it.value().mid(0, kObjetosPorRol).join(QStringLiteral(", "));
            // The remainder is counted only when the list is longer than the limit. A list of
            // exactly five gets no " y 0 más".
            if (it.value().size() > kObjetosPorRol) {
                t += QStringLiteral(" y ") + QString::number(it.value().size() - kObjetosPorRol) +
                     QStringLiteral(" más");
            }
        }
        notas << t;
    }
    if (!staffIncompletos.isEmpty()) {
        notas << QStringLiteral("Estos usuarios analistas del respaldo existen en este servidor sin el inicio de "
                                "sesión o el grupo que el respaldo les da, y se dejaron como estaban:") +
                     kCrLf + QStringLiteral("   - ") + staffIncompletos.join(kCrLf + QStringLiteral("   - "));
    }
    return notas;
}

// An empty name means no zone was chosen, either because elegirZona is absent or because it
// returned nothing. That case gets its own wording instead of "the zone '' does not exist".
QString zonaDesconocida(const QString& z) {
    return z.isEmpty() ? QStringLiteral("no se eligió la zona horaria")
                       : QStringLiteral("la zona horaria ") + z + QStringLiteral(" no existe");
}

// This prefix is followed by the reason: the text of zonaDesconocida, or the error from
// aplicarZona.
const QString kZonaNoActualizada =
    QStringLiteral("No se logro actualizar la zona horaria de la base de datos debido a lo siguiente: ");

// textoYZona and aplicarZonaGuardada share this step name, so pendiente checks one step and anotar
// gathers both steps' failures under it.
const QString kPasoZona = QStringLiteral("Zona horaria");

} // namespace

// The counts checksum.dat recorded, table by table: a stop at the first that differs.
PosibleParada compararConteos(const ChecksumRespaldo& checksum) {
    // Tables are checked in the order checksum.dat lists them. The first table that cannot be
    // counted, or whose count differs, ends the check.
    for (const ConteoControl& c : checksum.tablas) {
        // The recorded name is split at its first dot into schema and table (e.g.
        // "catalogos.analistas"), and both parts are quoted separately.
        const QString consulta =
            QStringLiteral("SELECT count(*) AS NoReg FROM ") +
            citarIdentificador(c.tabla.section(QLatin1Char('.'), 0, 0), c.tabla.section(QLatin1Char('.'), 1));
        QString error;
        // The lambda returns nullopt when the query fails or gives no row. The server's text is
        // kept in error for the stop message.
        const std::optional<qint64> encontrados = events::esperar([&]() -> std::optional<qint64> {
            const sql::Valor v = sql::valor(consulta);
            error = v.error;
            if (!v.ok() || !v.hayFila) {
                return std::nullopt;
            }
            return v.texto().toLongLong();
        });
        // A count that could not be read stops the restore. The server-lost case is told apart so
        // the message says what was under way.
        if (!encontrados) {
            if (servidorPerdido()) {
                return perdidaAl(QStringLiteral("al comprobar la integridad"));
            }
            return Parada{
                QStringLiteral("Error al recuperar los registros, es recomendable eliminar la base de datos y "
                               "restaurarla nuevamente") +
                kCrLf + error};
        }
        // For example, 120 rows recorded against 118 found stops the restore with the table and
        // both counts.
        if (*encontrados != c.registros) {
            return Parada{QStringLiteral("Al parecer la restauración no se realizó correctamente ya que el respaldo "
                                         "contenía ") +
                          QString::number(c.registros) + QStringLiteral(" registros en la tabla ") + c.tabla +
                          QStringLiteral(" mientras que en la base de datos solo hay ") +
                          QString::number(*encontrados) + QStringLiteral(" registros.") + kCrLf +
                          QStringLiteral("Se recomienda eliminar la base de datos y restaurarla nuevamente")};
        }
    }
    return std::nullopt;
}

// Full-text search and the time zone, on an engine of 9 or later.
PosibleParada textoYZona(Corrida& c, const ArchivoVerificado& v, ZonaCorrida& zona) {
    const QString pasoTexto = QStringLiteral("Búsqueda de texto");
    // An engine older than 9 skips both full-text search and the zone here. zona.aplicada then
    // stays false, and aplicarZonaGuardada settles the zone later.
    if (v.mayorInstalado < 9 || !c.pendiente(pasoTexto)) {
        return std::nullopt;
    }
    QStringList fallasTexto;
    // An archive from engine 8 or earlier has its full-text search rebuilt, with progress shown
    // and each failure collected. A newer archive only needs the Spanish dictionary ensured.
    const Resultado<> t =
        v.mayorRespaldo <= 8 ? actualizarTextoCompleto([&](int valor, const QString& estado) { c.paso(valor, estado); },
                                                       [&](const Fallo& f) { fallasTexto << f.texto; })
                             : asegurarDiccionarioEspanol();
    // Only a failure of the step as a whole stops the restore. The single failures collected in
    // fallasTexto are just noted under the step.
    if (!t.ok()) {
        return servidorPerdido() ? perdidaAl(QStringLiteral("al actualizar la búsqueda de texto"))
                                 : Parada{t.fallo().texto, t.fallo().gravedad};
    }
    c.anotar(pasoTexto, fallasTexto);
    if (c.pendiente(kPasoZona)) {
        // Without an elegirZona callback the name stays empty and is reported as "no zone chosen".
        zona.nombre = c.ui.elegirZona ? c.ui.elegirZona() : QString();
        QString error;
        if (!zonaConocida(zona.nombre)) {
            error = zonaDesconocida(zona.nombre);
        } else {
            // A zone that could not be stored is still applied; the next restore asks again.
            QString noGuardada;
            (void)guardarZona(zona.nombre, noGuardada);
            // aplicada is set true only here, on success. Otherwise aplicarZonaGuardada tries
            // again with the stored zone.
            zona.aplicada = aplicarZona(zona.nombre, error);
        }
        if (!zona.aplicada) {
            c.anotar(kPasoZona, {kZonaNoActualizada + error});
        }
    }
    return std::nullopt;
}

// Stores the archive's creation date and the current local time as configuration values. Each save
// that fails adds the same text, so two failures give two identical lines.
void guardarFechas(Corrida& c, const ChecksumRespaldo& checksum) {
    QString fecha = checksum.fecha;
    QString ahora = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString noAgregada =
        QStringLiteral("No se agrego la fecha de creacion de respaldo al apartado de configuración");
    QStringList fallas;
    if (!GuardarConfiguracion(fecha, QStringLiteral("FECHARESPALDO"))) {
        fallas << noAgregada;
    }
    if (!GuardarConfiguracion(ahora, QStringLiteral("FECHARESTAURACION"))) {
        fallas << noAgregada;
    }
    c.anotar(QStringLiteral("Fechas del respaldo"), fallas);
}

// The zone chosen in this restore is the one stored; otherwise the stored one, else asked for.
PosibleParada aplicarZonaGuardada(Corrida& c, ZonaCorrida& zona) {
    if (!c.pendiente(kPasoZona)) {
        return std::nullopt;
    }
    // A zone already applied right after the load skips all of this. Otherwise the stored zone is
    // used, and only when none is stored is the user asked.
    if (!zona.aplicada) {
        zona.nombre = leerZonaGuardada();
        if (zona.nombre.isEmpty() && c.ui.elegirZona) {
            zona.nombre = c.ui.elegirZona();
            QString error;
            // A zone picked here is stored only if it is known. A storing failure is noted only
            // when it comes with an error text.
            if (zonaConocida(zona.nombre) && !guardarZona(zona.nombre, error) && !error.isEmpty()) {
                c.anotar(kPasoZona, {error});
            }
        }
    }
    // VerificarConexion gives an empty text while connected. Otherwise ConectarODBC tries to
    // reopen the connection and sets conectado through its reference.
    bool conectado = VerificarConexion().isEmpty();
    if (!conectado) {
        ConectarODBC(conectado);
    }
    if (!conectado) {
        return Parada{QStringLiteral("Se perdió la conexión a la base de datos, intentelo nuevamente...")};
    }
    // A zone applied above stands; only one settled here is applied now.
    if (!zona.aplicada) {
        QString error;
        // Here an unknown or empty zone is only noted, but a known zone that fails to apply stops
        // the restore. In textoYZona that same failure was only noted.
        if (!zonaConocida(zona.nombre)) {
            c.anotar(kPasoZona, {kZonaNoActualizada + zonaDesconocida(zona.nombre)});
        } else if (!aplicarZona(zona.nombre, error)) {
            return servidorPerdido() ? perdidaAl(QStringLiteral("al aplicar la zona horaria"))
                                     : Parada{errorGeneralRestauracion(db::kProviderErrorNumber, error, c.progreso)};
        }
    }
    return std::nullopt;
}

void actualizarSecuencias(Corrida& c) {
    const QString pasoSecuencias = QStringLiteral("Secuencias");
    if (c.pendiente(pasoSecuencias)) {
        c.paso(-1, QStringLiteral("Actualizando secuencias de sistema..."));
        // Whatever failures the sequence update reports are gathered under this step; they do not
        // stop the restore.
        c.anotar(pasoSecuencias, events::esperar([] { return ActualizarSecuenciasVELIRO(); }));
    }
}

void permisosDeLosGrupos(Corrida& c, const ArchivoVerificado& v) {
    const QString pasoGrupos = QStringLiteral("Permisos de los grupos");
    if (c.pendiente(pasoGrupos)) {
        c.paso(-1, QStringLiteral("Asignando permisos a tablas y esquemas del sistema..."));
        // Without the archive's roles the dump's grants to the groups may be missing: every schema gets them.
        const QStringList esquemas = v.roles.isEmpty() ? esquemasDeLaBase() : kEsquemasSistema;
        c.anotar(pasoGrupos, events::esperar([&] { return asignarPermisosRestauracion(esquemas); }));
    }
}

// The closing message of a run whose steps all came to their turn.
ResultadoRestauracion cerrar(Corrida& c, const ListaCarga& plan, const QStringList& staffIncompletos) {
    // r refers to c.r, so every field set below goes into the run's own result.
    ResultadoRestauracion& r = c.r;
    // A lost server skips the removal of the marks, so both stay and show that the database still
    // needs a restore. The message lists the failed steps, the steps not run and the log note.
    if (c.sinServidor) {
        QString t =
            QStringLiteral("Se perdió la conexión con el servidor durante la restauración.") + kCrLf + kCrLf + kVaciada;
        if (!r.fallas.isEmpty()) {
            t += kCrLf + kCrLf + QStringLiteral("Pasos que terminaron con errores:") + kCrLf + r.fallas.join(kCrLf);
        }
        if (!c.noHechos.isEmpty()) {
            t += kCrLf + kCrLf + QStringLiteral("Pasos que no se realizaron:") + kCrLf + c.noHechos.join(kCrLf);
        }
        if (const QString nota = c.notaRegistro(); !nota.isEmpty()) {
            t += kCrLf + kCrLf + nota;
        }
        r.ok = false;
        r.mensaje = fallo(t);
        return r;
    }
    // Every step ran: the database is whole again, and both marks go.
    for (const QString& marca : c.rastro.quitarMarcas()) {
        r.fallas << QStringLiteral("Marca de restauración: ") + marca;
    }
    // When some staff rows were not incorporated, the rows whose usuario has no login in pg_user
    // are deleted.
    if (!r.noIncorporados.isEmpty()) {
        const sql::Hecho borrados = sql::ejecutar(
            QStringLiteral("delete from catalogos.analistas where usuario not in (select usename from pg_user)"));
        if (!borrados.ok()) {
            r.fallas << kPasoAnalistas + QStringLiteral(": ") + err::detalleDelServidor(borrados.error);
        }
    }
    // Owners and grantees the server lacks, staff logins left as they were: told in the closing message (the
    // restore itself is complete).
    QStringList notas = c.notasRoles + notasDeRoles(plan, staffIncompletos, c.s.UsuarioBD.trimmed(), c.rolesRechazados);
    if (!c.propiedadesRechazadas.isEmpty()) {
        notas << QStringLiteral("No se aplicaron estas propiedades de la base de datos del respaldo; las demás se "
                                "aplicaron:") +
                     kCrLf + QStringLiteral("   - ") + c.propiedadesRechazadas.join(kCrLf + QStringLiteral("   - "));
    }
    QString textoNotas;
    if (!notas.isEmpty()) {
        // In the message the notes are separated by blank lines. In the log, each note starts with
        // "--- " and CRLF becomes "\n".
        textoNotas = kCrLf + kCrLf + notas.join(kCrLf + kCrLf);
        c.registrar(QStringLiteral("--- ") + notas.join(QStringLiteral("\n--- ")).replace(kCrLf, QStringLiteral("\n")) +
                    QLatin1Char('\n'));
    }
    // Any failure makes the result a warning with ok false and names the log file. After that come
    // the staff not incorporated, the notes, and last the note about the log.
    if (!r.fallas.isEmpty()) {
        r.ok = false;
        r.mensaje.gravedad = Gravedad::Aviso;
        r.mensaje.texto = QStringLiteral("La restauración terminó con errores en los siguientes pasos:") + kCrLf +
                          r.fallas.join(kCrLf) + kCrLf + kCrLf + QStringLiteral("Los detalles están en el archivo: ") +
                          c.log + kCrLf + QStringLiteral("Se recomienda restaurar nuevamente la base de datos.");
        if (!r.noIncorporados.isEmpty()) {
            r.mensaje.texto +=
                kCrLf + kCrLf +
                QStringLiteral("Los siguientes usuarios analistas no fueron incorporados debido a duplicidad en "
                               "su información:") +
                kCrLf + r.noIncorporados.join(kCrLf);
        }
        r.mensaje.texto += textoNotas;
        c.registrar(QStringLiteral("--- terminó con errores:\n") + r.fallas.join(QLatin1Char('\n')) +
                    QLatin1Char('\n'));
        if (const QString nota = c.notaRegistro(); !nota.isEmpty()) {
            r.mensaje.texto += kCrLf + kCrLf + nota;
        }
        return r;
    }
    // The restore is complete; a log that could not be written is told all the same.
    const QString notaRegistro = c.notaRegistro();
    if (!notaRegistro.isEmpty()) {
        textoNotas += kCrLf + kCrLf + notaRegistro;
    }
    r.ok = true;
    // The message is plain information only when there are no notes and every log entry was
    // written; anything else makes it a warning.
    r.mensaje.gravedad = notas.isEmpty() && notaRegistro.isEmpty() ? Gravedad::Informacion : Gravedad::Aviso;
    // This path returns before VerificarArchivosCompartidos runs and without the log file's path.
    if (!r.noIncorporados.isEmpty()) {
        r.mensaje.texto = QStringLiteral("La información ha sido restaurada correctamente, sin embargo, los") + kCrLf +
                          QStringLiteral("siguientes usuarios analistas no fueron incorporados debido a ") + kCrLf +
                          QStringLiteral("duplicidad en su información:") + kCrLf + r.noIncorporados.join(kCrLf) +
                          textoNotas;
        return r;
    }
    (void)VerificarArchivosCompartidos();
    r.mensaje.texto = QStringLiteral("La base de datos ha sido restaurada correctamente") + textoNotas;
    // The log's path is added only when there were notes to read there.
    if (!notas.isEmpty()) {
        r.mensaje.texto += kCrLf + kCrLf + QStringLiteral("Los detalles están en el archivo: ") + c.log;
    }
    return r;
}

} // namespace v7::restauracion
