/*
 * Rebuilds and checks the server roles a restore depends on. It creates the missing v7_ groups and
 * makes a login for each analyst row whose password decodes to a known group. It drops staff
 * logins after handing their objects to the session's login, and compares the expected staff with
 * pg_roles and pg_auth_members. It grants the groups their rights on the given schemas' tables,
 * schemas and sequences. Most steps gather failures as text and go on, stopping early only on a
 * lost connection or a failed read; the file also appends redacted text to logs and maps psql's
 * error lines back to the archive's lines.
 */
#include "maintenance/restauracion_roles.h"

#include "core/analistas.h"
#include "core/consultas.h"
#include "core/cuentas_administrador.h"
#include "core/disco_lleno.h"
#include "core/errores.h"
#include "core/permisos.h"
#include "core/servidor.h"
#include "core/session.h"
#include "core/sql.h"
#include "core/sqlutil.h"
#include "core/verificador_scram.h"
#include "maintenance/mantenimiento.h"
#include "platform/archivo_seguro.h"
#include "platform/db.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>

namespace v7 {

namespace {

using err::kCrLf;

// An exact, case-sensitive match against kGruposStaff; rolesStaff uses it so that a group that is
// a member of another group is never taken for a login.
bool esGrupo(const QString& rol) {
    return kGruposStaff.contains(rol);
}

// Any name with the pg_ prefix counts as one of the server's built-in roles, which rolesStaff
// never offers for dropping.
bool esPredefinido(const QString& rol) {
    return rol.startsWith(QLatin1String("pg_"));
}

// One of the groups crearGrupos makes and crearLoginsStaff maps a decoded group code to; opciones
// is appended as it stands after the password in CREATE USER.
struct Grupo {
    QString rol;
    QString opciones; // of a staff login of this group
    QString nombre;   // in messages
};
// crearLoginsStaff searches this table by rol; each rol appears once, so at most one entry matches
// a code.
const Grupo kGrupos[] = {
    // A staff row never makes a superuser by itself (an Administrador may write one): its login gets neither
    // SUPERUSER nor CREATEROLE nor the group, which a superuser gives by hand.
    {QStringLiteral("v7_super"), QString(), QStringLiteral("SuperUsuario")},
    // An Administrador changes logins through the account functions, never with CREATEROLE of its own.
    {QStringLiteral("v7_admin"), QString(), QStringLiteral("Administrador")},
    {QStringLiteral("v7_usuario1"), QString(), QStringLiteral("Nivel1")},
    {QStringLiteral("v7_usuario2"), QString(), QStringLiteral("Nivel2")},
};

// pg_group lists only roles without LOGIN. In ILIKE the underscore matches any character, so the
// set may hold extra names, but callers test it with exact names only. On a failed query the set
// is empty, and crearGrupos then tries to create every group.
QSet<QString> gruposExistentes() {
    QSet<QString> existen;
    const auto rs = sql::filas(QStringLiteral("SELECT groname FROM pg_group WHERE groname ILIKE 'V7_%'")).rs;
    for (; rs && !rs->eof(); rs->moveNext()) {
        existen.insert(rs->text(0));
    }
    return existen;
}

// The schema name goes in as a quoted literal; hayFila is true exactly when the schema is in
// pg_namespace.
bool existeEsquema(const QString& esquema) {
    return sql::valor(QStringLiteral("SELECT 1 FROM pg_namespace WHERE nspname = ") + citarLiteral(esquema)).hayFila;
}

} // namespace

// Redacts the text before it reaches the file. Returns an empty string on success, or else the
// reason, which callers add to their own failures. When the disk or quota is full, the reason
// names the program folder, where the logs live. The unwritten text also goes to stderr, so it is
// not lost.
QString anexarLog(const QString& archivo, const QString& texto) {
    const QByteArray datos = db::redactStatement(texto).toUtf8();
    const int error = archivo::anexarAlArchivo(archivo, datos);
    if (error == 0) {
        return QString();
    }
    // The logs live in the program folder.
    const QString motivo = error == ENOSPC || error == EDQUOT
                               ? mensajeDiscoLleno(Disco::Programa, QFileInfo(archivo).path() + QLatin1Char('/'))
                               : archivo::motivoDeError(archivo, error);
    std::fprintf(stderr, "V7Tools: no se pudo escribir en el registro %s: %s\nLo que no se escribió:\n%s\n",
                 qPrintable(archivo), qPrintable(motivo), datos.constData());
    std::fflush(stderr);
    return motivo;
}

// The session user, the current user, the bootstrap superuser (oid 10) and the login this session
// was opened with; empty names are dropped. When the query fails or returns no row, the set is
// empty and only error tells why, so a caller must check error before trusting an empty set.
QSet<QString> rolesProtegidos(QString& error) {
    QSet<QString> protegidos;
    sql::Filas f = sql::filas(QStringLiteral("SELECT session_user::text, current_user::text, "
                                             "(SELECT rolname::text FROM pg_roles WHERE oid = 10)"));
    error = f.error;
    const auto& rs = f.rs;
    if (!rs || rs->eof()) {
        return protegidos;
    }
    for (int i = 0; i < 3; ++i) {
        protegidos.insert(rs->text(i));
    }
    protegidos.insert(sesion().UsuarioBD.trimmed());
    protegidos.remove(QString());
    return protegidos;
}

// ok is false when the query failed; the set then holds whatever rows were read, usually none.
QSet<QString> rolesExistentes(bool& ok, QString& error) {
    QSet<QString> roles;
    sql::Filas f = sql::filas(QStringLiteral("SELECT rolname::text FROM pg_roles"));
    error = f.error;
    ok = f.ok();
    for (auto& rs = f.rs; rs && !rs->eof(); rs->moveNext()) {
        roles.insert(rs->text(0));
    }
    return roles;
}

// Direct members of any staff group. DISTINCT keeps a role that is in several groups to a single
// row, and ORDER BY 1 keeps the list sorted. Protected roles, the groups themselves and built-in
// roles are filtered out, so a login open in this session is never offered for dropping.
QStringList rolesStaff(const QSet<QString>& protegidos, bool& ok, QString& error) {
    QStringList roles;
    sql::Filas f = sql::filas(
        QStringLiteral("SELECT DISTINCT r.rolname::text FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid "
                       "JOIN pg_roles r ON r.oid = m.member WHERE g.rolname IN (") +
        listaLiterales(kGruposStaff) + QStringLiteral(") ORDER BY 1"));
    error = f.error;
    ok = f.ok();
    for (auto& rs = f.rs; rs && !rs->eof(); rs->moveNext()) {
        const QString rol = rs->text(0);
        if (!protegidos.contains(rol) && !esGrupo(rol) && !esPredefinido(rol)) {
            roles << rol;
        }
    }
    return roles;
}

// Each role gets its own transaction, so one that fails leaves the others dropped. REASSIGN OWNED
// hands the role's objects in this database to the session's login, so they survive. DROP OWNED
// then removes its remaining privileges, and only after that can DROP ROLE succeed.
EliminacionRoles eliminarRolesStaff(const QStringList& roles, const QString& logEliminacion) {
    EliminacionRoles r;
    const QString login = citarIdentificador(sesion().UsuarioBD.trimmed());
    for (const QString& rol : roles) {
        const QString q = citarIdentificador(rol);
        // Raw statements of the transaction: a lost connection must not be reopened under it, and the
        // server's SQLSTATE tells a role that other databases still hold.
        db::Transaccion t(sesion().ConexionPrincipal);
        db::DbError e;
        qint64 n = 0;
        const bool ok =
            t.begin(e) &&
            t.connection().execute(
                QStringLiteral("REASSIGN OWNED BY ") + q + QStringLiteral(" TO ") + login + QLatin1Char(';'), n, e) &&
            t.connection().execute(QStringLiteral("DROP OWNED BY ") + q + QStringLiteral(" CASCADE;"), n, e) &&
            t.connection().execute(QStringLiteral("DROP ROLE IF EXISTS ") + q + QLatin1Char(';'), n, e) && t.commit(e);
        if (ok) {
            continue;
        }
        t.rollback();
        // dependent_objects_still_exist / dependent_privilege_descriptors_still_exist: the role still
        // owns or holds something in another database.
        if (e.sqlState == QLatin1String("2BP01") || e.sqlState == QLatin1String("2B000")) {
            // The three line breaks separate entries in the log. A failure to write is reported as
            // well, but dependencias is still set.
            if (const QString noAnotado = anexarLog(logEliminacion, e.description + kCrLf + kCrLf + kCrLf);
                !noAnotado.isEmpty()) {
                r.fallas << QStringLiteral("No se anotó en el registro ") + logEliminacion + QStringLiteral(": ") +
                                noAnotado;
            }
            // Tells the caller that at least one role stays because another database still refers
            // to it.
            r.dependencias = true;
        } else {
            r.fallas << QStringLiteral("No se eliminó el usuario: ") + rol + kCrLf + e.description;
        }
        if (e.isLostConnection()) {
            break; // the next ones would only fail the same way
        }
    }
    return r;
}

// Rows with an empty user or password are skipped, as are rows whose code maps to no group.
// v7_super rows are left out because crearLoginsStaff never grants that group. On a failed query
// ok is false, and the loop reads nothing.
QVector<StaffEsperado> staffDeAnalistas(bool claveA, bool& ok, QString& error) {
    QVector<StaffEsperado> staff;
    const sql::Filas f = sql::filas(QStringLiteral("SELECT usuario, clave FROM catalogos.analistas ORDER BY usuario"));
    ok = f.ok();
    error = f.error;
    for (auto& rs = f.rs; ok && !rs->eof(); rs->moveNext()) {
        const QString clave = rs->text(1);
        if (rs->text(0).isEmpty() || clave.isEmpty()) {
            continue;
        }
        const QString grupo = rolDeCodigoGrupo(leerClave(clave, claveA).codigo);
        if (!grupo.isEmpty() && grupo != QLatin1String("v7_super")) {
            staff.push_back({rs->text(0), grupo, true});
        }
    }
    return staff;
}

// Roles that do not exist on the server are not listed here; only those present with something
// missing are. The LEFT JOINs keep a role with no memberships, whose empty string splits into an
// empty list. Example: a login ana in groups v7_admin,v7_usuario1, expected in v7_usuario2, gives
// "ana (no pertenece al grupo v7_usuario2)".
QStringList staffIncompleto(const QVector<StaffEsperado>& esperados, bool& ok, QString& error) {
    QStringList incompletos;
    ok = true;
    if (esperados.isEmpty()) {
        return incompletos;
    }
    QStringList nombres;
    for (const StaffEsperado& e : esperados) {
        nombres << e.rol;
    }
    // Direct memberships only: a superuser counts as a member of every role.
    const sql::Filas f = sql::filas(
        QStringLiteral("SELECT r.rolname::text, CASE WHEN r.rolcanlogin THEN 'S' ELSE 'N' END, "
                       "coalesce(string_agg(g.rolname::text, ','), '') FROM "
                       "pg_roles r LEFT JOIN pg_auth_members m ON m.member = r.oid LEFT JOIN pg_roles g ON g.oid = "
                       "m.roleid WHERE r.rolname IN (") +
        listaLiterales(nombres) + QStringLiteral(") GROUP BY 1, 2"));
    ok = f.ok();
    error = f.error;
    QHash<QString, QPair<bool, QStringList>> servidor;
    for (auto& rs = f.rs; ok && !rs->eof(); rs->moveNext()) {
        servidor.insert(rs->text(0),
                        {rs->text(1) == QLatin1String("S"), rs->text(2).split(QLatin1Char(','), Qt::SkipEmptyParts)});
    }
    for (const StaffEsperado& e : esperados) {
        const auto it = servidor.constFind(e.rol);
        if (it == servidor.cend()) {
            continue;
        }
        QStringList falta;
        if (e.login && !it->first) {
            falta << QStringLiteral("no puede iniciar sesión");
        }
        if (!it->second.contains(e.grupo)) {
            falta << QStringLiteral("no pertenece al grupo ") + e.grupo;
        }
        if (!falta.isEmpty()) {
            incompletos << e.rol + QStringLiteral(" (") + falta.join(QStringLiteral("; ")) + QLatin1Char(')');
        }
    }
    return incompletos;
}

// Only groups not already present are created, and each failure is listed without stopping the
// rest. v7_super gets SUPERUSER; the others get CREATE ROLE's defaults, which include no login.
QStringList crearGrupos() {
    QStringList fallas;
    const QSet<QString> existen = gruposExistentes();
    for (const Grupo& g : kGrupos) {
        if (existen.contains(g.rol)) {
            continue;
        }
        QString error;
        const QString sql = QStringLiteral("CREATE ROLE ") + g.rol +
                            (g.rol == QLatin1String("v7_super") ? QStringLiteral(" WITH SUPERUSER") : QString());
        if (!EjecutarSQL(sql, &error)) {
            fallas << QStringLiteral("No se logró crear el rol ") + g.rol + QStringLiteral(": ") + error;
        }
    }
    return fallas;
}

// Reads the analyst rows whose user is not yet a login (pg_user lists login roles only). Each such
// row is skipped, deleted or made a login. A failed read, a lost connection or a failed delete
// stops the whole run with mensajeFatal; any other failure is listed per user.
ResultadoLogins crearLoginsStaff(bool claveA) {
    ResultadoLogins r;
    const QSet<QString> grupos = gruposExistentes();
    const sql::Filas f = sql::filas(QStringLiteral("SELECT idanalista, usuario, clave FROM catalogos.analistas WHERE "
                                                   "usuario NOT IN (select usename FROM pg_user) ORDER by usuario"));
    if (!f.ok()) {
        r.ok = false;
        r.mensajeFatal = f.error;
        return r;
    }
    const auto& rs = f.rs;
    for (; !rs->eof(); rs->moveNext()) {
        const QString usuario = rs->text(QStringLiteral("usuario"));
        const QString clave = rs->text(QStringLiteral("clave"));
        if (clave.isEmpty()) {
            continue;
        }
        const TextoPermiso permiso = leerClave(clave, claveA);
        const QString rolGrupo = rolDeCodigoGrupo(permiso.codigo);
        const Grupo* grupo = nullptr;
        for (const Grupo& g : kGrupos) {
            if (g.rol == rolGrupo) {
                grupo = &g;
            }
        }
        if (grupo == nullptr) {
            // An unknown group code: the row names no login this system can make.
            bool conectado = VerificarConexion().isEmpty();
            if (!conectado) {
                ConectarODBC(conectado);
            }
            if (!conectado) {
                r.ok = false;
                r.mensajeFatal = QStringLiteral("Se perdió la conexión a la base de datos, intentelo nuevamente.2.");
                return r;
            }
            // Raw, as designed: directly on the connection just checked, never reopened behind its back.
            db::DbError e;
            qint64 n = 0;
            // The id is read as text and put through toLongLong, so only a number reaches the
            // statement; a non-numeric id becomes 0.
            const QString borrar = QStringLiteral("DELETE FROM catalogos.analistas WHERE idanalista = ") +
                                   QString::number(rs->text(QStringLiteral("idanalista")).toLongLong());
            if (!conexionPrincipal().execute(borrar, n, e)) {
                r.ok = false;
                r.mensajeFatal = sqlErrorText(e, QStringLiteral("BtnMontar"), borrar);
                return r;
            }
            continue;
        }
        // A row whose group is missing on the server (say crearGrupos failed for it) is skipped
        // without being reported.
        if (!grupos.contains(grupo->rol)) {
            continue;
        }
        // The name is an identifier and the password a literal: O'Brien stays O'Brien. The login and its group
        // in one transaction: a run stopped between them leaves neither.
        const QString nombre = citarIdentificador(usuario);
        // A SuperUsuario row gets a login but no GRANT, and is then listed in sinSuperusuario.
        const bool superusuario = grupo->rol == QLatin1String("v7_super");
        db::Transaccion t(sesion().ConexionPrincipal);
        db::DbError e;
        qint64 n = 0;
        // The password as a verifier: no statement (nor the server's log of a failed one) holds it in clear.
        if (!t.begin(e) || !t.connection().execute(
                               QStringLiteral("CREATE USER ") + nombre + QStringLiteral(" WITH ENCRYPTED PASSWORD ") +
                                   citarLiteral(verificadorScramNuevo(permiso.contrasena)) + grupo->opciones,
                               n, e)) {
            t.rollback();
            if (e.isLostConnection()) {
                r.ok = false;
                r.mensajeFatal = e.description;
                return r;
            }
            // Nothing was made: a role of that name that is not a login belongs to someone else.
            r.noIncorporados << usuario;
            continue;
        }
        // grupo->rol goes in unquoted; the kGrupos names are lower-case identifiers that need no
        // quoting. If the GRANT or the commit fails, the rollback also undoes the CREATE USER.
        if ((!superusuario &&
             !t.connection().execute(QStringLiteral("GRANT ") + grupo->rol + QStringLiteral(" TO ") + nombre, n, e)) ||
            !t.commit(e)) {
            t.rollback();
            if (e.isLostConnection()) {
                r.ok = false;
                r.mensajeFatal = e.description;
                return r;
            }
            r.fallas << QStringLiteral("No se logró asignar el usuario ") + usuario + QStringLiteral(" al grupo ") +
                            grupo->nombre;
        } else if (superusuario) {
            r.sinSuperusuario << usuario;
        }
    }
    return r;
}

// Empty when no such user was made, so callers can append the result unconditionally.
QString notaSinSuperusuario(const QStringList& sinSuperusuario) {
    if (sinSuperusuario.isEmpty()) {
        return QString();
    }
    return QStringLiteral("Estos usuarios analistas del grupo SuperUsuario se crearon sin los derechos de superusuario "
                          "(sin SUPERUSER, CREATEROLE ni el grupo v7_super): el respaldo no trae el archivo de "
                          "usuarios, y su grupo solo consta en la tabla de analistas, que un Administrador puede "
                          "cambiar. Un superusuario puede dárselos a mano: ") +
           sinSuperusuario.join(QStringLiteral(", ")) + QLatin1Char('.');
}

// information_schema.columns lists the tables and views, with their columns, that the current user
// can see. Each statement runs on its own, so one failure is listed and the rest still run. The
// table grants come before ProtegerAnalistas, which narrows them again for the staff rows.
QStringList asignarPermisosRestauracion(const QStringList& esquemas) {
    QStringList fallas;
    const sql::Filas f =
        sql::filas(QStringLiteral("SELECT DISTINCT table_name, table_schema FROM information_schema.columns WHERE "
                                  "table_catalog = 'veliro7' AND table_schema IN (") +
                   listaLiterales(esquemas) + QStringLiteral(") ORDER BY table_schema, table_name"));
    if (!f.ok()) {
        return {QStringLiteral("No se logró leer las tablas del sistema: ") + f.error};
    }
    const auto& rs = f.rs;
    for (; !rs->eof(); rs->moveNext()) {
        const QString esquema = rs->text(QStringLiteral("table_schema"));
        const QString t = citarIdentificador(esquema, rs->text(QStringLiteral("table_name")));
        const QString noAsignado =
            QStringLiteral("No se logró asignar los permisos correspondientes al esquema ") + esquema;
        if (!EjecutarSQL(QStringLiteral("REVOKE ALL ON TABLE ") + t + QStringLiteral(" FROM public"))) {
            fallas << QStringLiteral("No se logró quitar los permisos públicos");
        }
        if (!EjecutarSQL(QStringLiteral("GRANT ALL ON TABLE ") + t + QStringLiteral(" TO v7_super"))) {
            fallas << noAsignado + QStringLiteral(" para el rol v7_super");
        }
        // These three groups get DML only; TRUNCATE, REFERENCES and TRIGGER stay with v7_super's
        // ALL.
        for (const char* g : {"v7_admin", "v7_usuario1", "v7_usuario2"}) {
            if (!EjecutarSQL(QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON TABLE ") + t +
                             QStringLiteral(" TO ") + QString::fromLatin1(g))) {
                fallas << noAsignado + QStringLiteral(" para el rol ") + QString::fromLatin1(g);
            }
        }
    }
    // Without USAGE on the schema and the sequences' privileges the table grants are of no use: a restore
    // onto a new server would leave the staff unable to read or add a row.
    for (const QString& esquema : esquemas) {
        // A listed schema that does not exist is skipped rather than reported as a failed grant.
        if (!existeEsquema(esquema)) {
            continue;
        }
        const QString e = citarIdentificador(esquema);
        if (!EjecutarSQL(QStringLiteral("GRANT USAGE ON SCHEMA ") + e +
                         QStringLiteral(" TO v7_super, v7_admin, v7_usuario1, v7_usuario2"))) {
            fallas << QStringLiteral("No se asignaron los permisos \"USAGE\" al esquema ") + esquema;
        }
        // Because of the ||, a failed v7_super grant skips the second statement, and either
        // failure gives the same single message.
        if (!EjecutarSQL(QStringLiteral("GRANT ALL ON ALL SEQUENCES IN SCHEMA ") + e +
                         QStringLiteral(" TO v7_super")) ||
            !EjecutarSQL(QStringLiteral("GRANT USAGE, SELECT, UPDATE ON ALL SEQUENCES IN SCHEMA ") + e +
                         QStringLiteral(" TO v7_admin, v7_usuario1, v7_usuario2"))) {
            fallas << QStringLiteral("No se logró asignar los permisos correspondientes al esquema ") + esquema +
                          QStringLiteral(" para las secuencias");
        }
    }
    // The table grants above reach the staff rows too: they are made private again.
    const QString protegidas = ProtegerAnalistas();
    if (!protegidas.isEmpty()) {
        fallas << protegidas;
    }
    // The archive's Administrador logins come with the CREATEROLE older installations gave them: taken away,
    // and the account functions put in place for them again.
    fallas += AsegurarCuentasAdministradas().fallas;
    return fallas;
}

// Maps each psql error line to the statement sent and its line in the archive; lineasArchivo[i] is
// the archive line of the filtered script's line i. Lines that are not errors (NOTICE, DETAIL,
// HINT) are ignored. Example: "psql:<stdin>:12: ERROR:  42704: unrecognized configuration
// parameter "x"" gives i = 10, sqlState 42704 and that text as motivo. The SQLSTATE group is empty
// when psql was not verbose.
QVector<SentenciaRechazada> rechazosDelScript(const QByteArray& salidaPsql, const QString& filtrado,
                                              const QVector<int>& lineasArchivo, QStringList& otros) {
    // psql:<stdin>:12: ERROR:  42704: unrecognized configuration parameter "x" (VERBOSITY verbose).
    static const QRegularExpression error(
        QStringLiteral("^psql:[^:]*:(\\d+): (?:ERROR|FATAL|PANIC):\\s+(?:([0-9A-Z]{5}): )?(.*)$"));
    const QStringList enviadas = filtrado.split(QLatin1Char('\n'));
    QVector<SentenciaRechazada> rechazos;
    for (const QString& l : QString::fromUtf8(salidaPsql).split(QLatin1Char('\n'))) {
        const QString linea = l.trimmed();
        const auto m = error.match(linea);
        if (!m.hasMatch()) {
            continue;
        }
        // psql reads the script after its \restrict line: its line numbers are one ahead of the script's.
        const int i = m.captured(1).toInt() - 2;
        // An error whose line falls outside both lists is kept as redacted text in otros, not
        // dropped.
        if (i < 0 || i >= enviadas.size() || i >= lineasArchivo.size()) {
            otros << db::redactStatement(linea);
            continue;
        }
        rechazos.push_back({lineasArchivo[i], db::redactStatement(enviadas[i]), m.captured(2), m.captured(3)});
    }
    return rechazos;
}

// When the SQLSTATE has no phrase (or was empty), the sentence ends with a period before the
// server's detail.
QString textoRechazo(const SentenciaRechazada& r) {
    const QString frase = err::fraseDeSqlState(r.sqlState);
    return QStringLiteral("Línea ") + QString::number(r.linea) + QStringLiteral(": ") + r.sentencia + kCrLf +
           QStringLiteral("     El servidor no la aplicó") +
           (frase.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + frase) +
           QStringLiteral(" Detalle del servidor: ") + r.motivo;
}

} // namespace v7
