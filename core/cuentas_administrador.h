// How staff logins outside v7_super stay below a superuser. On PostgreSQL 15 CREATEROLE may grant any role
// that is not a superuser (the server's own pg_* roles among them), so no Administrador login holds it:
// an Administrador session changes logins only through the functions of config_veliro that run as the
// role v7_gestor_cuentas (which cannot log in and has no members) and do exactly what the staff window
// needs. A superuser's login (and the staff window's first set-up) puts them in place and takes away what
// older installations gave.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace v7 {

// The owner of the account functions: NOLOGIN, CREATEROLE, no members.
inline const QString kGestorCuentas = QStringLiteral("v7_gestor_cuentas");

// The comment an older version of the account functions left on a login it made before its group was given.
inline const QString kMarcaCuentaSinGrupo = QStringLiteral("V7Tools: cuenta nueva, sin grupo aún");

// Whether the session (the login the server authenticated) is a superuser; nullopt when the server could not
// tell.
std::optional<bool> sesionEsSuperusuario();

// The entry of the kit's list of reserved login names (resources/nombres_reservados.txt, the list the account
// functions are built with) that login falls under, as the list writes it ("pg_*", "v7_admin"); empty when
// none. Letter case does not count.
QString nombreReservado(const QString& login);

// The Administrador session's way (a call of config_veliro.v7_cuenta_*) exists: empty when it does, else
// the Spanish reason to show.
QString motivoSinFuncionesCuentas();

struct [[nodiscard]] AjusteCuentas {
    QStringList cambios; // what was changed, one line each (written to the log)
    QStringList fallas;  // Spanish sentence and the server's words, one text each
    // Logins of no staff group, not superusers, that hold CREATEROLE or a role of the server ("login: what"):
    // perhaps another program's, so only named, once (in the log, and by the caller in one box). Those the
    // program folder's account logs name already are left out.
    QStringList ajenas;
};

// Only in a superuser's session (else nothing): installs the account functions and their owner; takes from
// every role of the groups v7_admin, v7_usuario1 and v7_usuario2 that is not a superuser its CREATEROLE, its
// memberships in the server's own roles (pg_*), in v7_super and in any role that reaches them, a superuser's
// rights or CREATEROLE, and its ADMIN OPTION on other roles; takes the ADMIN OPTION on those three groups from
// every role that is not a superuser; leaves v7_gestor_cuentas without members; drops the logins an older
// version of the functions marked (kMarcaCuentaSinGrupo) and never grouped (one that cannot be dropped may no
// longer log in); with nombrarAjenas, names the other logins that hold CREATEROLE or a server's role (ajenas)
// without changing them; and keeps the staff rows private (ProtegerAnalistas). What it changed, could not do or
// named is appended to the log of the day in the program folder (rutaLogCuentas).
AjusteCuentas AsegurarCuentasAdministradas(bool nombrarAjenas = false);

// The box about AjusteCuentas::ajenas.
QString textoCuentasAjenas(const QStringList& ajenas);

// The log of the day: LogCuentas_yyyyMMdd.txt in the program folder.
QString rutaLogCuentas();

} // namespace v7
