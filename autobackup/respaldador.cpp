/*
 * Turns the shared archive writer into the unattended backup step and gives each of its failures a
 * fixed text. Respaldar first requires the session's connection to be open, then takes the program
 * folder's backup lock, and fills the writer's parameters from the session's server, credentials
 * and RutaPostgres. It then runs escribirRespaldo on that same connection. The writer's lists of
 * staging leftovers go to whichever output lists the caller passed. The call returns "OK", or
 * textoFalla's text, which textoSinDisco picks by failure kind and, for the dump and roles
 * scripts, by script.
 */
#include "autobackup/respaldador.h"

#include "core/errores.h"
#include "core/scripts.h"
#include "core/session.h"
#include "platform/db.h"
#include "platform/paths.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace v7::autobackup {

namespace {

// A raised error as this procedure reports it; línea is the procedure's step.
QString errorElevado(int linea, qint64 numero, const QString& descripcion) {
    // Step number and error number become a fixed prefix: linea 4 gives " Función Respaldar, línea
    // 4. " followed by err::ocurrio's sentence for numero and the description.
    return QStringLiteral(" Función Respaldar, línea ") + QString::number(linea) + QStringLiteral(". ") +
           err::ocurrio(err::kOcurrioErrorNoMixto, numero) + QStringLiteral(". ") + descripcion;
}

QString archivoNoEncontrado(int linea, const QString& ruta) {
    // Reports a missing file with the system's own number and wording for ENOENT, followed by the
    // path.
    const ErrorSistema e = errorSistema(ENOENT);
    return errorElevado(linea, e.numero, e.descripcion + QStringLiteral(": ") + ruta);
}

// Script::Ninguno falls out of the switch to an empty name, so its HerramientaFallo text names no
// tool.
QString herramientaDe(ScriptRespaldo script) {
    switch (script) {
    case ScriptRespaldo::Volcado:
        return QStringLiteral("pg_dump");
    case ScriptRespaldo::Roles:
        return QStringLiteral("pg_dumpall");
    case ScriptRespaldo::Version:
        return QStringLiteral("pg_config");
    case ScriptRespaldo::Ninguno:
        break;
    }
    return QString();
}

} // namespace

// Has no final "/": Respaldar adds one for carpetaScripts.
QString RutaConfig() {
    return paths::programFolder() + QStringLiteral("config");
}

namespace {

// The designed text of each failure; textoFalla puts the full disk's sentence first.
QString textoSinDisco(const ResultadoRespaldo& r, const QString& archivo) {
    switch (r.falla) {
    case FallaRespaldo::Ninguna:
        return QString();
    case FallaRespaldo::CarpetaExistente: {
        // A staging folder already in place is reported as EBUSY at step 1, with the folder taken
        // from detalle.
        const ErrorSistema e = errorSistema(EBUSY);
        return errorElevado(1, e.numero, e.descripcion + QStringLiteral(": ") + r.detalle);
    }
    case FallaRespaldo::CarpetaNoCreada:
        return errorElevado(1, r.estado, r.detalle);
    case FallaRespaldo::SinClaveCifrado:
        return errorElevado(9, err::kTiposNoCoinciden, r.detalle);
    case FallaRespaldo::Sentencia:
        return errorElevado(4, db::kProviderErrorNumber, r.detalle);
    case FallaRespaldo::ScriptNoEscrito:
        return r.detalle + QStringLiteral(" [Rutina] Respaldar");
    case FallaRespaldo::ScriptNoIniciado:
        switch (r.script) {
        case ScriptRespaldo::Volcado:
            return QStringLiteral("No se logró lanzar el archivo .bat") + err::kCrLf + r.detalle;
        case ScriptRespaldo::Roles:
            return QStringLiteral("No se logró lanzar el archivo .bat para respaldar los roles") + err::kCrLf +
                   r.detalle;
        // Any other script is told by the writer's detalle alone.
        default:
            return r.detalle;
        }
    case FallaRespaldo::HerramientaFallo: {
        // The tools' own exit status decides: a failed pg_dump may leave a file that is not empty.
        QString t = QStringLiteral("El Respaldo NO se generó satisfactoriamente: ") + herramientaDe(r.script) +
                    QStringLiteral(" terminó con el estado ") + QString::number(r.estado) + QLatin1Char('.');
        if (!r.detalle.isEmpty()) {
            t += err::kCrLf + r.detalle;
        }
        return t;
    }
    case FallaRespaldo::ArchivoVacio:
        switch (r.script) {
        case ScriptRespaldo::Volcado:
            // Zero estado gives the 0-byte sentence, naming the zip only if it exists at archivo;
            // any other estado is reported as a missing file at step 8.
            if (r.estado == 0) {
                const QFileInfo zip(archivo);
                return QStringLiteral("El tamaño del archivo \"") + (zip.exists() ? zip.fileName() : QString()) +
                       QStringLiteral("\" es de 0 bytes.") + err::kCrLf +
                       QStringLiteral("     El Respaldo NO se generó satisfactoriamente.");
            }
            return archivoNoEncontrado(8, r.detalle);
        case ScriptRespaldo::Roles:
            // Same split for the roles file: zero estado means an empty file, anything else a
            // missing one at step 13.
            if (r.estado == 0) {
                return QStringLiteral("El archivo ") + r.detalle +
                       QStringLiteral(" pesa 0 kbs., al parecer no se realizo el respaldo de los roles");
            }
            return archivoNoEncontrado(13, r.detalle);
        default:
            return errorElevado(10, err::kLeerFinArchivo,
                                err::descripcion(err::kLeerFinArchivo) + QStringLiteral(": ") + r.detalle);
        }
    case FallaRespaldo::ArchivoIncompleto:
        return QStringLiteral("El archivo ") + r.detalle +
               QStringLiteral(" quedó incompleto, al parecer no se realizo el respaldo de los roles");
    case FallaRespaldo::ChecksumNoEscrito:
        return errorElevado(9, r.estado, r.detalle);
    case FallaRespaldo::Empaque:
    case FallaRespaldo::Destino:
    case FallaRespaldo::ProgramaAjeno:
        return r.detalle;
    }
    // Reached only by a value the switch does not list; the writer's detail is then shown as it
    // is.
    return r.detalle;
}

} // namespace

QString textoFalla(const ResultadoRespaldo& r, const QString& archivo) {
    return conDiscoLleno(r, textoSinDisco(r, archivo));
}

QString Respaldar(const QString& archivo, const QVector<ValorEnArchivo>& valores, QStringList* restos,
                  QStringList* dejados, QStringList* fallidos) {
    auto& s = sesion();
    // Without an open connection nothing is touched, not even the lock: the step-3 closed-object
    // error comes back at once.
    if (!s.ConexionPrincipal || !s.ConexionPrincipal->isOpen()) {
        return errorElevado(3, err::kObjetoCerrado, err::descripcion(err::kObjetoCerrado));
    }
    const QString programa = paths::programFolder();
    const BloqueoRespaldo bloqueo(programa);
    // A lock held elsewhere ends the call before any parameter is built, and the text names both
    // the lock's error and its path.
    if (!bloqueo.tomado()) {
        return QStringLiteral("No se inició el respaldo: ") + bloqueo.error() + QStringLiteral(" (") + bloqueo.ruta() +
               QStringLiteral(").");
    }
    ParametrosRespaldo p;
    p.servidor = s.ServidorIP;
    p.puerto = s.PuertoBD;
    p.usuario = s.UsuarioBD;
    p.clave = s.ClaveBD;
    // RutaPostgres gains a slash before "bin", so "C:/pg" and "C:/pg/" both give "C:/pg/bin".
    p.carpetaBin = paths::withSlash(s.RutaPostgres) + QStringLiteral("bin");
    p.carpetaPrograma = programa;
    p.carpetaScripts = RutaConfig() + QLatin1Char('/');
    p.archivo = archivo;
    // Under the lock no other backup of this folder runs: a staging folder of the day is what a run
    // that died left behind, and must not stop this one.
    p.carpetaExistente = CarpetaExistente::Vaciar;
    p.valoresEnArchivo = valores;
    const ResultadoRespaldo r = escribirRespaldo(p, s.ConexionPrincipal);
    // Each list is copied only when its pointer is given, so a caller may ask for any of the three
    // lists or none.
    if (restos != nullptr) {
        *restos = r.restosBarridos;
    }
    if (dejados != nullptr) {
        *dejados = r.restosDejados;
    }
    if (fallidos != nullptr) {
        *fallidos = r.restosFallidos;
    }
    // The caller checks for the exact text "OK", so success must return that literal and never a
    // message.
    return r.ok() ? QStringLiteral("OK") : textoFalla(r, archivo);
}

} // namespace v7::autobackup
