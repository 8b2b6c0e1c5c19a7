// The restore of a backup archive into database veliro7, as the maintenance window runs it.
//
// Nothing is dropped before the archive has been proven loadable: the archive exists, 7za extracts it checking
// every member's CRC, base.backup and checksum.dat are there (names matched in any case), checksum.dat descrambles
// to table lines, the roles file holds no psql meta-command, the backup's engine is not newer than the installed
// tools, pg_restore lists the dump, and every data block of the dump is whole where its entry says it is (a dump
// without such offsets is read to its end instead). A refused archive leaves the database, its roles and the
// session as they were.
//
// Then the other sessions of veliro7 (never this program's own connections) named and, when the administrator
// agrees, ended; and, with both marks of core/marca_restauracion left for the whole run (only a restore that runs
// to its end clears them): every schema, every large object and every object outside the schemas that a fresh
// database lacks dropped in one transaction with a lock-wait limit (all or none); the staff logins of the four
// v7_* groups dropped; the groups made, and the roles the dump needs made from the archive's roles file in one
// transaction; the dump loaded with pg_restore (by several jobs where the dump records its blocks and holds
// several large ones), leaving out what the server has already (plpgsql, schema public, an old engine's tsearch2
// objects), and the owners that exist given their objects back when some owner is missing; the full-text objects
// and the time zone set; the counts of checksum.dat compared; the dates stored; the sequences raised; the staff
// logins and the groups' privileges made good; the archive's database properties applied. Failures of the steps
// after the drops are gathered into the closing message, which also names the owners and grantees the server
// lacks, the archive's staff logins left without their login or group and the database properties the server
// refused.
//
//     InterfazRestauracion ui;
//     ui.avance = [&](int valor, const QString& estado) { … };   // bar 0..10 and status text
//     ui.aviso = [&](const Fallo& f) { mostrarFallo(this, f); };
//     ui.terminarSesiones = [&](const QString& pregunta) { return askYesNo(pregunta); };
//     ui.elegirZona = [&] { … show FrmConfigRegional …; return zona; };
//     const ResultadoRestauracion r = restaurarRespaldo(ruta, ui);
//     mostrarFallo(this, r.mensaje);
#pragma once

#include "core/errores.h"
#include "maintenance/restauracion_archivo.h"
#include "maintenance/restauracion_carga.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

namespace v7 {

// The work folder the archive is extracted into, under RutaTemporal.
inline const QString kCarpetaRestauracion = QStringLiteral("TempVeliro");

// How long the drops wait for another session's lock before they give up with nothing dropped.
inline constexpr int kPlazoBloqueoEliminacionMs = 10000;

struct InterfazRestauracion {
    std::function<void(int valor, const QString& estado)> avance; // valor -1: unchanged; empty estado: unchanged
    std::function<void(const Fallo&)> aviso;                      // messages on the way (none shown when empty)
    // Other sessions use veliro7: the question names them; true ends them and goes on. None given: no.
    std::function<bool(const QString& pregunta)> terminarSesiones;
    std::function<QString()> elegirZona; // asks for the zone; empty when none chosen
};

struct [[nodiscard]] ResultadoRestauracion {
    bool ok = false;
    bool rechazado = false;         // refused or cancelled before anything changed
    Fallo mensaje;                  // the closing message
    std::optional<bool> integridad; // set once the counts were compared and the session told
    QStringList noIncorporados;     // staff users whose login could not be made
    QStringList fallas;             // the steps after the drops that failed, with why
};

// Restores the archive with the session's server, login, work folder and installation. The window's
// events run meanwhile (the waits are on threads of their own), so the caller locks its window first.
// Writes BaseDatosValida; the caller gives integridad to the login.
ResultadoRestauracion restaurarRespaldo(const QString& archivo, const InterfazRestauracion& ui);

// The text of a failure that the restore's steps did not foresee: the error's number and description, and the
// bar's value when it came.
QString errorGeneralRestauracion(qint64 numero, const QString& descripcion, int bloque);

// The restore's own log (what the load left out, the load's and the roles' errors) and the log of roles
// that could not be removed, in the program folder, named by the day.
QString rutaLogRestauracion(const QDate& fecha);
QString rutaLogUsuariosRestaurados(const QDate& fecha);

// What a restore killed outright left in the work folder trabajo: its extracted archive (the roles file with
// the password hashes among it) and the tools still working on it. Removed when V7Tools starts, unless a
// restore of another V7Tools runs there now, and logged in the restore's log. The folder removed; empty when
// there was none.
QString limpiarRestauracionAbandonada(const QString& trabajo);

} // namespace v7
