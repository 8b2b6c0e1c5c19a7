// The login roles of a restore: the staff logins of the four v7_* groups are removed before the load; the
// roles the dump needs that the server lacks come from the archive's roles file (or, for an archive without
// one, the staff logins come from the staff table after the load); the groups get their privileges again.
// A role that exists and is not a group (the session's own login, the bootstrap superuser, predefined pg_*
// roles, other applications' roles) is never altered.
//
// Routines here show nothing: each returns the texts of what failed, and the restore gathers them.
#pragma once

#include "maintenance/archivo_roles.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

namespace v7 {

// Appends a text to a log of the program folder that only its owner may read (every password in it
// redacted). Empty when it was written; else why, in Spanish (a full disk named as such), and the text went
// to stderr instead.
QString anexarLog(const QString& archivo, const QString& texto);

// The roles no restore may touch: the session's login, the current and session users, the bootstrap
// superuser. Empty when they could not be read (error set).
QSet<QString> rolesProtegidos(QString& error);

// Every role of the server. ok false (error set) when they could not be read.
QSet<QString> rolesExistentes(bool& ok, QString& error);

// Members of the four groups that a restore removes (never a protected role, a group or a pg_* role).
QStringList rolesStaff(const QSet<QString>& protegidos, bool& ok, QString& error);

struct [[nodiscard]] EliminacionRoles {
    bool dependencias = false; // some role is still held by another database (see the role-removal log)
    QStringList fallas;        // the other failures, one text each
};

// Removes each staff role (its objects in this database reassigned to the session's login, its privileges
// dropped), each in one transaction. A role that other databases still depend on is appended to the
// role-removal log.
EliminacionRoles eliminarRolesStaff(const QStringList& roles, const QString& logEliminacion);

// The staff logins of the staff table (rows whose group code is known, but for the superusers' code: such a row
// makes no member of v7_super), passwords read with claveA.
QVector<StaffEsperado> staffDeAnalistas(bool claveA, bool& ok, QString& error);

// Those of esperados that exist on the server without the login or the group the archive gives them, each
// as "name (what it lacks)". ok false (error set) when the server could not be read.
QStringList staffIncompleto(const QVector<StaffEsperado>& esperados, bool& ok, QString& error);

// The four groups, created when missing (v7_super WITH SUPERUSER). The failures' texts.
QStringList crearGrupos();

// Staff logins from catalogos.analistas for an archive without a roles file: each row whose login is
// missing gets its login in its group (passwords descrambled with claveA, sent as SCRAM-SHA-256 verifiers),
// both in one transaction, so that no login is left without its group. A row of the superusers' code makes a
// login without SUPERUSER, CREATEROLE or v7_super (sinSuperusuario): an Administrador may write staff rows, and
// a row never makes a superuser by itself. Rows with an unknown group code are deleted. noIncorporados: the
// names that could not be created; fallas: the logins whose group could not be given; ok false when the
// restore must stop (mensajeFatal set).
struct [[nodiscard]] ResultadoLogins {
    bool ok = true;
    QString mensajeFatal;
    QStringList noIncorporados;
    QStringList fallas;
    QStringList sinSuperusuario;
};

// The closing message's paragraph about the logins of sinSuperusuario (empty when there are none).
QString notaSinSuperusuario(const QStringList& sinSuperusuario);
ResultadoLogins crearLoginsStaff(bool claveA);

// The groups' privileges on the given schemas: schema USAGE, every table's privileges (one REVOKE from public
// and four GRANTs each) and the sequences'; then the staff rows made private again. The failures' texts
// (every statement runs, whatever failed before it).
QStringList asignarPermisosRestauracion(const QStringList& esquemas);

// A statement of the roles file that the server refused while the rest of the file was made.
struct SentenciaRechazada {
    int linea = 0;     // its line in the archive's roles file
    QString sentencia; // as sent (passwords redacted)
    QString sqlState;  // the server's SQLSTATE, when psql showed it
    QString motivo;    // the server's own words
};

// The statements that the server refused, read from the output of psql (VERBOSITY verbose) run on filtrado
// (filtrarRoles' output, after prepararScriptAjeno's \restrict line) with lineasArchivo its RolesFiltrados::lineas.
// otros gets psql's error lines that belong to no statement of the script.
QVector<SentenciaRechazada> rechazosDelScript(const QByteArray& salidaPsql, const QString& filtrado,
                                              const QVector<int>& lineasArchivo, QStringList& otros);

// A refused statement for the closing message: its line, the statement, and the server's reason in a sentence.
QString textoRechazo(const SentenciaRechazada& r);

} // namespace v7
