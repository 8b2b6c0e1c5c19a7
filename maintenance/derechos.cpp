/*
 * Three pre-checks for the maintenance window, each asked of the server. Each answers with a
 * Spanish refusal that names the session's login and ends with kIniciarComoSuperusuario, or with
 * empty text to go ahead.
 */
#include "maintenance/derechos.h"

#include "core/consultas.h"
#include "core/cuentas_administrador.h"
#include "core/errores.h"
#include "core/marca_restauracion.h"
#include "core/session.h"
#include "core/sql.h"
#include "platform/events.h"

namespace v7 {

QString motivoSinDerechoRespaldar() {
    // Only a plain false refuses the backup; any other answer from the timed check lets it go on.
    if (conPlazos(kPlazosInteractivos, [] { return sesionEsSuperusuario(); }) != false) {
        return QString();
    }
    return QStringLiteral("No se puede realizar el respaldo con el usuario ") + sesion().UsuarioBD +
           QStringLiteral(": el respaldo incluye las cuentas de usuario del servidor con sus contraseñas, y solo un "
                          "superusuario puede leerlas.") +
           err::kCrLf + kIniciarComoSuperusuario;
}

QString motivoSinDerechoCompactar() {
    const sql::Filas f = conPlazos(kPlazosInteractivos, [] {
        return sql::filas(QStringLiteral(
            "SELECT CASE WHEN pg_has_role(current_user, d.datdba, 'USAGE') THEN 1 ELSE 0 END AS puede, "
            "pg_get_userbyid(d.datdba) AS duenio FROM pg_database d WHERE d.datname = current_database()"));
    });
    // A failed query or a missing row lets the work go on. pg_has_role is also true for
    // superusers, so puede is 1 for them.
    if (!f.ok() || f.rs->eof() || f.rs->text(QStringLiteral("puede")) == QLatin1String("1")) {
        return QString();
    }
    return QStringLiteral("No se puede compactar la base de datos con el usuario ") + sesion().UsuarioBD +
           QStringLiteral(": compactarla y reindexarla requiere ser su dueño (") +
           f.rs->text(QStringLiteral("duenio")) + QStringLiteral(") o un superusuario.") + err::kCrLf +
           kIniciarComoSuperusuario;
}

QString motivoSinDerechoRestaurar() {
    // Any text from the probe means the mark could not be placed, and the restore is refused.
    if (events::esperar([] { return probarMarcaRestauracionServidor(); }).isEmpty()) {
        return QString();
    }
    return QStringLiteral("No se puede restaurar la base de datos con el usuario ") + sesion().UsuarioBD +
           QStringLiteral(": mientras dura, la restauración deja una marca en la base de datos del servidor, y "
                          "solo un superusuario puede ponerla.") +
           err::kCrLf + kIniciarComoSuperusuario;
}

} // namespace v7
