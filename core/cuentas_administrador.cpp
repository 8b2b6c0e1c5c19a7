#include "core/cuentas_administrador.h"

#include "core/consultas.h"
#include "core/errores.h"
#include "core/permisos.h"
#include "core/sqlutil.h"
#include "platform/archivo_seguro.h"
#include "platform/paths.h"
#include "resources/recursos.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <unistd.h>

namespace v7 {

namespace {

// The roles whose rights the kit keeps in check: the three groups and every role in one of them, and the logins
// an older version of the account functions marked and never grouped; never a superuser nor the functions'
// owner. And the roles that reach the server's own roles, a superuser's rights or role creation (v7_super among
// them): no member of those three groups may stay a member of one.
QString conStaff(const QString& consulta) {
    return QStringLiteral(
               "WITH grupos AS (SELECT oid FROM pg_roles WHERE rolname IN ('v7_admin', 'v7_usuario1', "
               "'v7_usuario2')), "
               "marcadas AS (SELECT r.oid FROM pg_roles r WHERE NOT r.rolsuper AND shobj_description(r.oid, "
               "'pg_authid') = %1 AND NOT EXISTS (SELECT 1 FROM pg_auth_members m WHERE m.member = r.oid AND "
               "m.roleid IN (SELECT oid FROM grupos))), "
               "staff AS (SELECT r.oid, r.rolname::text AS rolname, r.rolcreaterole FROM pg_roles r WHERE NOT "
               "r.rolsuper AND r.rolname <> 'v7_gestor_cuentas' AND (r.oid IN (SELECT oid FROM grupos) OR r.oid IN "
               "(SELECT oid FROM marcadas) OR EXISTS (SELECT 1 FROM grupos g WHERE pg_has_role(r.oid, g.oid, "
               "'MEMBER')))), "
               "servidor AS (SELECT oid FROM pg_roles WHERE rolname LIKE 'pg\\_%' AND rolname <> "
               "'pg_database_owner'), "
               "peligrosos AS (SELECT g.oid, g.rolname::text AS rolname FROM pg_roles g WHERE g.oid NOT IN (SELECT "
               "oid FROM grupos) AND g.rolname <> 'v7_gestor_cuentas' AND (g.rolsuper OR g.rolcreaterole OR g.oid "
               "IN (SELECT oid FROM servidor) OR EXISTS (SELECT 1 FROM servidor p WHERE pg_has_role(g.oid, p.oid, "
               "'MEMBER')))) ")
               .arg(citarLiteral(kMarcaCuentaSinGrupo)) +
           consulta;
}

// Each change as (statement, line of the log), in the order they are made: the attribute, the memberships, the
// ADMIN OPTIONs, then the owner's members.
const QString kCambios = QStringLiteral(
    "SELECT DISTINCT orden, sentencia, linea FROM ("
    "SELECT 1 AS orden, format('ALTER ROLE %I NOCREATEROLE', s.rolname) AS sentencia, s.rolname || ': sin "
    "CREATEROLE' AS linea FROM staff s WHERE s.rolcreaterole "
    "UNION ALL SELECT 2, format('REVOKE %I FROM %I', p.rolname, s.rolname), s.rolname || ': ya no es miembro "
    "de ' || p.rolname FROM staff s JOIN pg_auth_members m ON m.member = s.oid JOIN peligrosos p ON p.oid = "
    "m.roleid "
    "UNION ALL SELECT 3, format('REVOKE ADMIN OPTION FOR %I FROM %I', g.rolname, s.rolname), s.rolname || ': sin "
    "ADMIN OPTION de ' || g.rolname FROM staff s JOIN pg_auth_members m ON m.member = s.oid AND m.admin_option "
    "JOIN pg_roles g ON g.oid = m.roleid WHERE g.oid NOT IN (SELECT oid FROM peligrosos) AND g.oid NOT IN "
    "(SELECT oid FROM grupos) "
    "UNION ALL SELECT 4, format('REVOKE ADMIN OPTION FOR %I FROM %I', g.rolname, u.rolname), u.rolname || ': sin "
    "ADMIN OPTION de ' || g.rolname FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid JOIN pg_roles u "
    "ON u.oid = m.member WHERE m.admin_option AND g.oid IN (SELECT oid FROM grupos) AND NOT u.rolsuper AND "
    "u.rolname <> 'v7_gestor_cuentas' "
    "UNION ALL SELECT 5, format('REVOKE v7_gestor_cuentas FROM %I', u.rolname), u.rolname || ': ya no es miembro "
    "de v7_gestor_cuentas' FROM pg_auth_members m JOIN pg_roles u ON u.oid = m.member WHERE m.roleid = "
    "to_regrole('v7_gestor_cuentas')) c ORDER BY orden, sentencia");

// The logins an older version of the account functions marked and never grouped.
const QString kMarcadasSinGrupo =
    QStringLiteral("SELECT r.rolname FROM marcadas JOIN pg_roles r USING (oid) ORDER BY r.rolname");

// The other logins, not superusers, that hold CREATEROLE or a role of the server, with what they hold.
const QString kAjenas =
    QStringLiteral("SELECT r.rolname || ': ' || concat_ws(', ', CASE WHEN r.rolcreaterole THEN "
                   "'CREATEROLE' END, (SELECT string_agg(p.rolname, ', ' ORDER BY p.rolname) FROM pg_roles p "
                   "WHERE p.oid IN (SELECT oid FROM servidor) AND pg_has_role(r.oid, p.oid, 'MEMBER'))) FROM "
                   "pg_roles r WHERE r.rolcanlogin AND NOT r.rolsuper AND r.oid NOT IN (SELECT oid FROM staff) "
                   "AND (r.rolcreaterole OR EXISTS (SELECT 1 FROM servidor p WHERE pg_has_role(r.oid, p.oid, "
                   "'MEMBER'))) ORDER BY r.rolname");

const QString kGruposCompletos =
    QStringLiteral("SELECT count(*) = 4 FROM pg_roles WHERE rolname IN ('v7_super', 'v7_admin', 'v7_usuario1', "
                   "'v7_usuario2')");

// How much of each account log is read when looking for logins named already.
constexpr qint64 kLimiteLogCuentas = 4 * archivo::kMiB;

// What older installations gave the staff: each change on its own, so one that fails leaves the others made.
void quitarDerechos(AjusteCuentas& r) {
    const sql::Filas cambios = sql::filas(conStaff(kCambios));
    if (!cambios.ok()) {
        r.fallas << err::textoParaUsuario(
            QStringLiteral("No se logró revisar los atributos de las cuentas de Administrador."), cambios.error);
        return;
    }
    QStringList sentencias, lineas;
    for (; !cambios.rs->eof(); cambios.rs->moveNext()) {
        sentencias << cambios.rs->text(1);
        lineas << cambios.rs->text(2);
    }
    QString mensaje;
    for (int i = 0; i < sentencias.size(); ++i) {
        if (EjecutarSQL(sentencias.at(i), &mensaje)) {
            r.cambios << lineas.at(i);
        } else {
            r.fallas << err::textoParaUsuario(QStringLiteral("No se logró ajustar la cuenta ") +
                                                  lineas.at(i).section(QLatin1Char(':'), 0, 0) + QStringLiteral(" (") +
                                                  lineas.at(i).section(QStringLiteral(": "), 1) + QStringLiteral(")."),
                                              mensaje);
        }
    }
}

// A login left in no group by an older version of the functions: nobody sees it, so it goes; one that cannot go
// (it owns something, or holds rights elsewhere) may no longer log in.
void eliminarSinGrupo(AjusteCuentas& r) {
    const sql::Columna marcadas = sql::columna(conStaff(kMarcadasSinGrupo));
    if (!marcadas.ok()) {
        r.fallas << err::textoParaUsuario(QStringLiteral("No se logró buscar las cuentas que quedaron sin grupo."),
                                          marcadas.error);
        return;
    }
    const QString sinGrupo = QStringLiteral(": cuenta sin grupo que dejaron las funciones de cuentas, ");
    for (const QString& login : marcadas.valores) {
        QString mensaje;
        if (EjecutarSQL(QStringLiteral("DROP ROLE ") + citarIdentificador(login), &mensaje)) {
            r.cambios << login + sinGrupo + QStringLiteral("eliminada");
            continue;
        }
        QString otro;
        const bool bloqueada =
            EjecutarSQL(QStringLiteral("ALTER ROLE ") + citarIdentificador(login) + QStringLiteral(" NOLOGIN"), &otro);
        if (bloqueada) {
            r.cambios << login + sinGrupo + QStringLiteral("ya no puede iniciar sesión");
        }
        r.fallas << err::textoParaUsuario(
            QStringLiteral("No se logró eliminar la cuenta ") + login + QStringLiteral(", que quedó sin grupo") +
                (bloqueada ? QStringLiteral("; ya no puede iniciar sesión.") : QStringLiteral(".")),
            bloqueada ? mensaje : mensaje + QStringLiteral("; ") + otro);
    }
}

// The staff rows: the superusers' stay out of an Administrador's reach.
void protegerFilas(AjusteCuentas& r) {
    // In force: the table's row security on and the Administrador's policy there.
    const QString politica = QStringLiteral("SELECT count(*) FROM pg_policy p JOIN pg_class c ON c.oid = p.polrelid "
                                            "WHERE c.oid = to_regclass('catalogos.analistas') AND c.relrowsecurity "
                                            "AND p.polname = '") +
                             kPoliticaAnalistaAdministracion + QLatin1Char('\'');
    const bool teniaPolitica = sql::valor(politica).texto() == QLatin1String("1");
    if (const QString p = ProtegerAnalistas(); !p.isEmpty()) {
        r.fallas << p;
    } else if (!teniaPolitica && sql::valor(politica).texto() == QLatin1String("1")) {
        r.cambios << QStringLiteral("catalogos.analistas: las filas de los superusuarios quedan fuera del alcance "
                                    "del grupo v7_admin");
    }
}

const QString kLineaAjena = QStringLiteral("   sin cambiar (no es de los grupos de VELIRO7): ");

// The other logins that hold CREATEROLE or a server's role and that no account log of the program folder names
// yet with what they hold now.
void nombrarAjenas(AjusteCuentas& r) {
    const sql::Columna ajenas = sql::columna(conStaff(kAjenas));
    if (!ajenas.ok()) {
        r.fallas << err::textoParaUsuario(
            QStringLiteral("No se logró revisar las demás cuentas del servidor que pueden crear roles."), ajenas.error);
        return;
    }
    const archivo::Carpeta carpeta = archivo::Carpeta::abrir(paths::programFolder());
    QByteArray nombradas;
    for (const QString& nombre :
         carpeta.nombres().filter(QRegularExpression(QStringLiteral("^LogCuentas_\\d{8}\\.txt$")))) {
        nombradas += carpeta.leerRegular(nombre, kLimiteLogCuentas, archivo::SiExcede::UltimaParte, ::geteuid()).datos;
    }
    for (const QString& a : ajenas.valores) {
        if (!nombradas.contains((kLineaAjena + a + QLatin1Char('\n')).toUtf8())) {
            r.ajenas << a;
        }
    }
}

void anotar(const AjusteCuentas& r) {
    if (r.cambios.isEmpty() && r.fallas.isEmpty() && r.ajenas.isEmpty()) {
        return;
    }
    QString texto = QDateTime::currentDateTime().toString(Qt::ISODate) +
                    QStringLiteral(" - cuentas de Administrador y de operadores revisadas por la sesión de "
                                   "superusuario\n");
    for (const QString& c : r.cambios) {
        texto += QStringLiteral("   cambiado: ") + c + QLatin1Char('\n');
    }
    for (const QString& f : r.fallas) {
        texto += QStringLiteral("   no hecho: ") + QString(f).replace(QLatin1Char('\n'), QLatin1Char(' ')) +
                 QLatin1Char('\n');
    }
    for (const QString& a : r.ajenas) {
        texto += kLineaAjena + a + QLatin1Char('\n');
    }
    // The adjustments stand whether or not their log line could be written.
    (void)archivo::anexarAlArchivo(rutaLogCuentas(), texto.toUtf8());
}

} // namespace

std::optional<bool> sesionEsSuperusuario() {
    const sql::Valor v = sql::valor(QStringLiteral("SELECT rolsuper FROM pg_roles WHERE rolname = session_user"));
    if (!v.ok() || !v.hayFila) {
        return std::nullopt;
    }
    return booleanoDelServidor(v.texto());
}

QString nombreReservado(const QString& login) {
    static const QStringList lista = [] {
        QStringList l;
        for (const QString& linea : recurso(QStringLiteral("nombres_reservados.txt")).split(QLatin1Char('\n'))) {
            const QString nombre = linea.trimmed().toLower();
            if (!nombre.isEmpty() && !nombre.startsWith(QLatin1Char('#'))) {
                l << nombre;
            }
        }
        return l;
    }();
    const QString l = login.toLower();
    for (const QString& nombre : lista) {
        if (nombre.endsWith(QLatin1Char('*')) ? l.startsWith(nombre.chopped(1)) : l == nombre) {
            return nombre;
        }
    }
    return QString();
}

QString motivoSinFuncionesCuentas() {
    const sql::Valor v = sql::valor(QStringLiteral(
        "SELECT to_regprocedure('config_veliro.v7_cuenta_crear(text,text,text,text)') IS NOT NULL AND "
        "has_function_privilege(to_regprocedure('config_veliro.v7_cuenta_crear(text,text,text,text)'), 'EXECUTE')"));
    if (v.ok() && booleanoDelServidor(v.texto()) == true) {
        return QString();
    }
    return err::textoParaUsuario(
        QStringLiteral("Las cuentas de usuario aún no se pueden administrar desde una sesión de Administrador: "
                       "falta preparar el servidor. Inicie una vez la sesión con un usuario Superusuario."),
        v.error);
}

QString rutaLogCuentas() {
    return paths::programFolder() + QStringLiteral("LogCuentas_") +
           QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".txt");
}

AjusteCuentas AsegurarCuentasAdministradas(bool nombrar) {
    AjusteCuentas r;
    if (sesionEsSuperusuario() != true) {
        return r;
    }
    const sql::Valor grupos = sql::valor(kGruposCompletos);
    if (!grupos.ok() || booleanoDelServidor(grupos.texto()) != true) {
        // Without the four groups there is no staff yet: the staff window's set-up makes them and comes here.
        return r;
    }
    // The functions and their owner.
    bool hay = false;
    const QString instalacion = recurso(QStringLiteral("cuentas_administrador.sql"), &hay);
    QString mensaje;
    if (!hay || !EjecutarSQL(instalacion, &mensaje)) {
        r.fallas << err::textoParaUsuario(
            QStringLiteral("No se lograron preparar las funciones con las que un Administrador modifica cuentas."),
            mensaje);
    }
    // What older installations gave, and the logins their functions left in no group.
    quitarDerechos(r);
    eliminarSinGrupo(r);
    // What other programs' logins hold: named only, once.
    if (nombrar) {
        nombrarAjenas(r);
    }
    protegerFilas(r);
    anotar(r);
    return r;
}

QString textoCuentasAjenas(const QStringList& ajenas) {
    QString t = QStringLiteral("Estas cuentas del servidor no son de los grupos de VELIRO7 y tienen derechos que las "
                               "acercan a un superusuario (pueden crear roles o tienen roles del servidor):");
    for (const QString& a : ajenas) {
        t += err::kCrLf + QStringLiteral("   - ") + a;
    }
    return t + err::kCrLf + err::kCrLf +
           QStringLiteral("No se cambiaron, porque pueden ser de otro programa. Si no las reconoce, quíteles esos "
                          "derechos desde una sesión de superusuario. Quedaron anotadas en ") +
           rutaLogCuentas();
}

} // namespace v7
