// The roles file of an archive (rolesv7.sql, the output of pg_dumpall -g) as a restore reads it.
//
// It runs as the restoring superuser, and it carries what lower logins of the source server may write (a
// role's own settings, its comment): it is read as statements with the kit's reader of psql's syntax
// (core/psql_ajeno.h), never by lines, so that a literal is a value whatever it holds. Each statement is
// judged whole against the shapes pg_dumpall writes for roles; what passes is sent as the kit writes it, one
// statement a line, and nothing else of the file is sent at all. The rest is refused and named with its line.
//
//     RolesFiltrados d;
//     const QString script = filtrarRoles(texto, protegidos, existentes, nombrados, &d);
//     … psql -1 -v ON_ERROR_ROLLBACK=on on script …
//     notas += notasDelArchivoDeRoles(d, hechos);
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

namespace v7 {

// A role name as pg_dumpall writes it (bare or double-quoted) back to the name itself.
QString nombreDeIdentificador(const QString& identificador);

// What filtrarRoles made of a roles file.
struct RolesFiltrados {
    QStringList creados;       // the roles its statements create, in file order
    QStringList omitidos;      // roles of the file left as the server has them (they exist already, or are protected)
    QStringList sinUso;        // roles of the file not made: nothing of veliro7 names them
    QVector<int> lineas;       // for each line of the output, its line in the file (1-based)
    QStringList rechazadas;    // the statements not sent: "Línea N: <statement>", CR LF and why
    QStringList quitados;      // what staff logins of the three lower groups were not given: "name: what"
    QStringList superusuarios; // roles made superuser (or members of v7_super), other than the group v7_super
};

// The statements of a roles file that a restore sends (as the kit writes them, one a line; its SET header
// kept): they make the roles that the server lacks (existentes) among the four groups, their members in the
// file (the staff) and the roles the dump names (necesarios: owners and grantees), with the roles these are
// members of. Each gets its CREATE ROLE, its ALTER ROLE … WITH, its settings and its memberships in roles that
// exist or are made here (without GRANTED BY: the grantor may not exist). The four groups also get their
// ALTER ROLE statements. A role in existentes that is not a group, a role in protegidos and every pg_* role is
// never created nor altered and gets no membership; comments are never applied (a role's comment is where
// the kit keeps its own marks).
//
// Only pg_dumpall's shapes pass: its SET header, CREATE ROLE name, one ALTER ROLE name WITH <attributes>
// [CONNECTION LIMIT n] [PASSWORD '…'] [VALID UNTIL '…'] right after that role's CREATE ROLE, ALTER ROLE name
// [IN DATABASE db] SET param TO value / RESET param, COMMENT ON ROLE name IS '…', GRANT role TO role [WITH
// ADMIN OPTION] [GRANTED BY role], each naming roles the file creates (the four groups and, granted, pg_*
// roles besides). Anything else is refused. A member of v7_admin, v7_usuario1 or v7_usuario2 (and those
// groups) gets no SUPERUSER, CREATEROLE, REPLICATION or BYPASSRLS, no other role than those groups and no
// ADMIN OPTION; what was left out is in detalle. A password in clear goes as a SCRAM-SHA-256 verifier.
QString filtrarRoles(const QString& volcadoRoles, const QSet<QString>& protegidos, const QSet<QString>& existentes,
                     const QSet<QString>& necesarios = {}, RolesFiltrados* detalle = nullptr);

// Why a roles file cannot be read as statements at all (psql would read it otherwise than the kit: a NUL
// byte, a carriage return inside a line…); empty when it can. A restore refuses such an archive before
// anything changes.
QString archivoDeRolesIlegible(const QString& volcadoRoles);

// The closing message's paragraphs about the roles file: its statements that were not sent, and, when hechos
// (the statements sent were made), what the staff logins were not given, the roles made superuser and the
// roles of the file that this server lacks and the restore did not make, with why.
QStringList notasDelArchivoDeRoles(const RolesFiltrados& detalle, bool hechos);

// A staff login as the archive gives it: its group and whether it may log in.
struct StaffEsperado {
    QString rol;
    QString grupo;
    bool login = true;
};

// The staff logins of a roles file: every role its accepted statements make a member of one of the four
// groups, with the LOGIN or NOLOGIN of its ALTER ROLE (a role the file never lets log in is NOLOGIN).
QVector<StaffEsperado> staffDelArchivo(const QString& volcadoRoles);

// The roles a privilege statement of a dump names: the grantees of GRANT ... TO and REVOKE ... FROM, their
// GRANTED BY, the roles of ALTER DEFAULT PRIVILEGES FOR ROLE, of SET SESSION AUTHORIZATION and of CREATE
// POLICY ... TO. PUBLIC and CURRENT_USER-like words are not roles; bare names are folded to lower case.
QStringList rolesDeSentencia(const QString& sentencia);

} // namespace v7
