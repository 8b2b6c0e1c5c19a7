/*
 * Gives the PostgreSQL groups v7_super, v7_admin, v7_usuario1 and v7_usuario2 usage of a schema,
 * registers the first analyst, and guards the catalogos.analistas table with row-level security.
 * AsignarPermisosEsquema asks the server which groups lack USAGE, grants it group by group through
 * concederUso and EjecutarSQL, and gathers one line per failure; it returns "OK" when nothing
 * failed. ProtegerAnalistas first checks whether the table's policies and grants already match
 * and, only if they do not, sends one DO block that rebuilds them. Query failures become Spanish
 * texts through the err helpers.
 */
#include "core/permisos.h"

#include "core/analistas.h"
#include "core/consultas.h"
#include "core/errores.h"
#include "core/session.h"
#include "core/sqlutil.h"

#include <QRegularExpression>

namespace v7 {

namespace {

using err::kCrLf;

// The server's reason in Spanish first when it is a known one, then its own words (never the statement).
QString errorImprevisto(qint64 number, const QString& description) {
    // The known phrase comes first, so the user reads it before the server's raw words.
    QStringList lineas;
    if (const QString frase = err::fraseDeErrorSql(description); !frase.isEmpty()) {
        lineas << frase;
    }
    lineas << QStringLiteral("Descripcion: ") + err::detalleDelServidor(description);
    return err::ocurrio(err::kOcurrioSinAcento, number, lineas);
}

// The same from an error text of the SQL layer ("Error: <n><description>", then the routine and the statement).
QString errorImprevisto(const QString& errorTexto) {
    // The whole error text is passed on as the description. If the text does not start with
    // "Error: <n>", the capture is empty and the number is 0. For example, "Error: -1…" gives -1.
    static const QRegularExpression numero(QStringLiteral("^Error: (-?\\d+)"));
    return errorImprevisto(numero.match(errorTexto).captured(1).toLongLong(), errorTexto);
}

// GRANT USAGE to one group; the line to add when it fails.
QString concederUso(const QString& schema, const QString& grupo) {
    // Success returns an empty string, so the caller can simply concatenate the results of several
    // grants.
    const bool ok = EjecutarSQL(QStringLiteral("GRANT USAGE ON SCHEMA ") + schema + QStringLiteral(" TO ") + grupo);
    if (ok) {
        return QString();
    }
    return QStringLiteral("No se asignaron los permisos \"USAGE\" al esquema ") + schema +
           QStringLiteral(" para el grupo ") + grupo + kCrLf;
}

} // namespace

// On failure *message gets the driver's description, and on success it is left untouched. The row
// count is discarded.
bool EjecutarSQL(const QString& sql, QString* message) {
    // Straight on the shared connection: unlike the SQL layer, a dropped connection is not reopened here.
    db::DbError e;
    qint64 rows = 0;
    if (!conexionPrincipal().execute(sql, rows, e)) {
        if (message != nullptr) {
            *message = e.description;
        }
        return false;
    }
    return true;
}

QString AsignarPermisosEsquema(const QString& schema, const QString& password, const QString& user) {
    // The schema name is escaped for the quoted literal in the lookup, but concederUso uses it as
    // given.
    const QString s = EscaparComillas(schema);
    const sql::Valor existe = sql::valor(
        QStringLiteral("SELECT distinct(table_schema) FROM information_schema.columns WHERE table_schema = '") + s +
        QStringLiteral("'"));
    if (!existe.ok()) {
        return errorImprevisto(existe.error);
    }
    // information_schema.columns only lists schemas with at least one visible column. A missing or
    // empty schema is therefore reported as "OK", with nothing granted.
    if (!existe.hayFila) {
        return QStringLiteral("OK");
    }
    const sql::Filas permisos =
        sql::filas(QStringLiteral("SELECT has_schema_privilege('v7_super','") + s +
                   QStringLiteral("', 'usage') AS permiso_super, has_schema_privilege('v7_admin','") + s +
                   QStringLiteral("', 'usage') AS permiso_admin, has_schema_privilege('v7_usuario1','") + s +
                   QStringLiteral("', 'usage') AS permiso_usuario1, has_schema_privilege('v7_usuario2', '") + s +
                   QStringLiteral("', 'usage') AS permiso_usuario2"));
    if (!permisos.ok()) {
        return errorImprevisto(permisos.error);
    }
    const db::Recordset& rs = *permisos.rs;

    QString messages;
    // v7_admin's missing USAGE decides both the analyst set-up and the grants to v7_super and
    // v7_admin.
    if (booleanoDelServidor(rs.text(QStringLiteral("permiso_admin"))) == false) {
        // With an empty password the analyst row is skipped, but the grants are still attempted.
        if (!password.isEmpty()) {
            bool ok = false;
            QString why;
            const QString clave =
                componerClave(password, codigoGrupo(QStringLiteral("v7_super")), kModulosPrimerAnalista, &ok, &why);
            // A failed password build returns at once, before any grant is made.
            if (!ok) {
                return errorImprevisto(0, why);
            }
            // Once only: a later schema that v7_admin lacks (reportes, made after the first set-up) finds the
            // row there already.
            const QString u = EscaparComillas(user);
            if (!EjecutarSQL(QStringLiteral("INSERT INTO catalogos.analistas (usuario, nombre, clave) SELECT '") + u +
                             QStringLiteral("','") + u + QStringLiteral("','") + clave +
                             QStringLiteral("' WHERE NOT EXISTS (SELECT 1 FROM catalogos.analistas WHERE usuario = '") +
                             u + QStringLiteral("')"))) {
                messages += QStringLiteral("No se asigno el usuario ") + sesion().UsuarioBD +
                            QStringLiteral(" al grupo de usuarios") + kCrLf;
            } else if (const QString proteccion = ProtegerAnalistas(); !proteccion.isEmpty()) {
                // The row holds the superuser's password: private from the moment it exists.
                messages += proteccion + kCrLf;
            }
        }
        // The grants run even after a failed insert or protection step. Each failure adds its own
        // line ending in kCrLf.
        messages += concederUso(schema, QStringLiteral("v7_super"));
        messages += concederUso(schema, QStringLiteral("v7_admin"));
    }
    if (booleanoDelServidor(rs.text(QStringLiteral("permiso_usuario1"))) == false) {
        messages += concederUso(schema, QStringLiteral("v7_usuario1"));
    }
    if (booleanoDelServidor(rs.text(QStringLiteral("permiso_usuario2"))) == false) {
        messages += concederUso(schema, QStringLiteral("v7_usuario2"));
    }
    // The result is either "OK" or the accumulated failure lines, never both.
    return messages.isEmpty() ? QStringLiteral("OK") : messages;
}

// Returns empty when the table is absent or its rules are already in place or were rebuilt, and
// returns the user's text otherwise.
QString ProtegerAnalistas() {
    // A row is a superuser's when it names a login with the superuser attribute or a member of v7_super.
    const QString deSuperusuario =
        QStringLiteral("EXISTS (SELECT 1 FROM pg_catalog.pg_roles r WHERE r.rolname = usuario AND (r.rolsuper OR "
                       "pg_catalog.pg_has_role(r.oid, 'v7_super', 'MEMBER')))");
    // Already in place (the usual case): nothing is sent that would take the table's lock.
    const QString reglasEnOrden =
        QStringLiteral(
            "SELECT c.relrowsecurity "
            "AND (SELECT count(*) FROM pg_policy p WHERE p.polrelid = c.oid) = 3 "
            "AND EXISTS (SELECT 1 FROM pg_policy p WHERE p.polrelid = c.oid AND p.polname = '%1' AND p.polcmd = 'r' "
            "AND p.polpermissive AND p.polroles @> ARRAY[to_regrole('v7_usuario1'), to_regrole('v7_usuario2')]::oid[] "
            "AND cardinality(p.polroles) = 2) "
            "AND EXISTS (SELECT 1 FROM pg_policy p WHERE p.polrelid = c.oid AND p.polname = '%2' AND p.polcmd = '*' "
            "AND p.polpermissive AND p.polroles = ARRAY[to_regrole('v7_super')]::oid[]) "
            "AND EXISTS (SELECT 1 FROM pg_policy p WHERE p.polrelid = c.oid AND p.polname = '%3' AND p.polcmd = '*' "
            "AND p.polpermissive AND p.polroles = ARRAY[to_regrole('v7_admin')]::oid[] "
            "AND pg_get_expr(p.polqual, p.polrelid) LIKE '%NOT (EXISTS (%rolsuper%v7_super%' "
            "AND pg_get_expr(p.polwithcheck, p.polrelid) = pg_get_expr(p.polqual, p.polrelid)) "
            "AND NOT EXISTS (SELECT 1 FROM aclexplode(c.relacl) a WHERE a.grantee = 0 OR (a.grantee IN "
            "(to_regrole('v7_usuario1'), to_regrole('v7_usuario2')) AND a.privilege_type <> 'SELECT') OR (a.grantee = "
            "to_regrole('v7_admin') AND a.privilege_type NOT IN ('SELECT', 'INSERT', 'UPDATE', 'DELETE'))) "
            "AND (SELECT count(*) FROM aclexplode(c.relacl) a WHERE a.grantee IN (to_regrole('v7_usuario1'), "
            "to_regrole('v7_usuario2')) AND a.privilege_type = 'SELECT') = 2 "
            "AND (SELECT count(DISTINCT (a.grantee, a.privilege_type)) FROM aclexplode(c.relacl) a WHERE a.grantee IN "
            "(to_regrole('v7_super'), to_regrole('v7_admin')) AND a.privilege_type IN ('SELECT', 'INSERT', 'UPDATE', "
            "'DELETE')) = 8 "
            "FROM pg_class c WHERE c.oid = to_regclass('catalogos.analistas')")
            .arg(kPoliticaAnalistaPropia, kPoliticaAnalistaGestion, kPoliticaAnalistaAdministracion);
    // Row-level security must be on, with exactly three policies of the expected names, commands
    // and roles. The admin policy must exclude superusers' rows in both USING and WITH CHECK.
    // PUBLIC (grantee 0) may have nothing, the two user groups only SELECT (exactly 2 grants), and
    // super and admin exactly the 8 distinct grants (2 roles × 4 privileges).
    const sql::Valor enOrden = sql::valor(reglasEnOrden);
    // No row means to_regclass found no table. If the check query fails, the code goes on to
    // rebuild.
    if (enOrden.ok() && (!enOrden.hayFila || booleanoDelServidor(enOrden.texto()) == true)) {
        return QString(); // no table, or nothing to change
    }
    // The IF guard makes a missing table no error. Dropping before creating lets the block run
    // again on existing policies. %4 is placed in both USING and WITH CHECK, so v7_admin can
    // neither see nor write superusers' rows, and the user groups see only the row matching
    // session_user. As a single statement the block takes effect as a whole or not at all.
    const QString sql =
        QStringLiteral(
            "DO $v7$ BEGIN "
            "IF to_regclass('catalogos.analistas') IS NOT NULL THEN "
            "ALTER TABLE catalogos.analistas ENABLE ROW LEVEL SECURITY; "
            "DROP POLICY IF EXISTS %1 ON catalogos.analistas; "
            "DROP POLICY IF EXISTS %2 ON catalogos.analistas; "
            "DROP POLICY IF EXISTS %3 ON catalogos.analistas; "
            "CREATE POLICY %1 ON catalogos.analistas FOR SELECT TO v7_usuario1, v7_usuario2 "
            "USING (usuario = session_user::text); "
            "CREATE POLICY %2 ON catalogos.analistas FOR ALL TO v7_super USING (true) WITH CHECK (true); "
            "CREATE POLICY %3 ON catalogos.analistas FOR ALL TO v7_admin USING (NOT %4) WITH CHECK (NOT %4); "
            "REVOKE ALL ON catalogos.analistas FROM PUBLIC, v7_usuario1, v7_usuario2; "
            // TRUNCATE passes by the row rules, and a trigger would run as whoever writes the row.
            "REVOKE TRUNCATE, REFERENCES, TRIGGER ON catalogos.analistas FROM v7_admin; "
            "GRANT SELECT ON catalogos.analistas TO v7_usuario1, v7_usuario2; "
            "GRANT SELECT, INSERT, UPDATE, DELETE ON catalogos.analistas TO v7_super, v7_admin; "
            "END IF; END $v7$;")
            .arg(kPoliticaAnalistaPropia, kPoliticaAnalistaGestion, kPoliticaAnalistaAdministracion, deSuperusuario);
    QString mensaje;
    // The driver's message is combined with the Spanish heading through textoParaUsuario.
    if (!EjecutarSQL(sql, &mensaje)) {
        return err::textoParaUsuario(
            QStringLiteral("No se logró proteger las filas de los analistas (catalogos.analistas)."), mensaje);
    }
    return QString();
}

} // namespace v7
