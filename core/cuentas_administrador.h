// How staff logins outside v7_super stay below a superuser. On PostgreSQL 15 CREATEROLE may grant any role
// that is not a superuser (the server's own pg_* roles among them), so no Administrador login holds it:
// an Administrador session changes logins only through the functions of config_veliro that run as the
// role v7_gestor_cuentas (which cannot log in and has no members) and do exactly what the staff window
// needs. A superuser's login puts them in place and takes away what older installations gave.
#pragma once

#include <QString>
#include <QStringList>

namespace v7 {

// The owner of the account functions: NOLOGIN, CREATEROLE, no members.
inline const QString kGestorCuentas = QStringLiteral("v7_gestor_cuentas");

// Whether the session (the login the server authenticated) is a superuser.
bool sesionEsSuperusuario();

// The Administrador session's way (a call of config_veliro.v7_cuenta_*) exists: empty when it does, else
// the Spanish reason to show.
QString motivoSinFuncionesCuentas();

struct [[nodiscard]] AjusteCuentas {
    QStringList cambios; // what was changed, one line each (written to the log)
    QStringList fallas;  // Spanish sentence and the server's words, one text each
};

// Only in a superuser's session (else nothing): installs the account functions and their owner, takes
// CREATEROLE from every login and group of v7_admin, v7_usuario1 and v7_usuario2 that is not a superuser
// nor in v7_super, takes from them memberships in roles that reach the server's files and programs or hold
// SUPERUSER or CREATEROLE and every ADMIN OPTION outside those three groups, leaves v7_gestor_cuentas
// without members, and keeps the staff rows private (ProtegerAnalistas). What it changed is appended to
// the log of the day in the program folder (rutaLogCuentas).
AjusteCuentas AsegurarCuentasAdministradas();

// The log of the day: LogCuentas_yyyyMMdd.txt in the program folder.
QString rutaLogCuentas();

} // namespace v7
