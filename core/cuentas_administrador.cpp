#include "core/cuentas_administrador.h"

#include "core/consultas.h"
#include "core/errores.h"
#include "core/permisos.h"
#include "core/sqlutil.h"
#include "platform/paths.h"
#include "resources/recursos.h"

#include <QDate>
#include <QDateTime>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace v7 {

namespace {

// The logins and groups that must stay below a superuser: the three groups and every role in one of them,
// except superusers, members of v7_super and the functions' owner.
const QString kStaff = QStringLiteral(
    "WITH staff AS (SELECT r.oid, r.rolname::text AS rolname, r.rolcreaterole FROM pg_roles r "
    "WHERE NOT r.rolsuper AND r.rolname <> 'v7_gestor_cuentas' AND NOT pg_has_role(r.oid, 'v7_super', 'MEMBER') "
    "AND (r.rolname IN ('v7_admin', 'v7_usuario1', 'v7_usuario2') OR pg_has_role(r.oid, 'v7_admin', 'MEMBER') "
    "OR pg_has_role(r.oid, 'v7_usuario1', 'MEMBER') OR pg_has_role(r.oid, 'v7_usuario2', 'MEMBER'))) ");

// Each change as (statement, line of the log), in the order they are made: the attribute first, then the
// memberships, then the owner's members.
const QString kCambios =
    kStaff +
    QStringLiteral("SELECT format('ALTER ROLE %I NOCREATEROLE', s.rolname), s.rolname || ': sin CREATEROLE' "
                   "FROM staff s WHERE s.rolcreaterole "
                   "UNION ALL "
                   "SELECT format('REVOKE %I FROM %I', g.rolname, s.rolname), s.rolname || ': ya no es miembro de ' || "
                   "g.rolname FROM staff s JOIN pg_auth_members m ON m.member = s.oid JOIN pg_roles g ON g.oid = "
                   "m.roleid WHERE g.rolname NOT IN ('v7_admin', 'v7_usuario1', 'v7_usuario2') AND (g.rolsuper OR "
                   "g.rolcreaterole OR g.rolname IN ('pg_execute_server_program', 'pg_read_server_files', "
                   "'pg_write_server_files')) "
                   "UNION ALL "
                   "SELECT format('REVOKE ADMIN OPTION FOR %I FROM %I', g.rolname, s.rolname), s.rolname || "
                   "': sin ADMIN OPTION de ' || g.rolname FROM staff s JOIN pg_auth_members m ON m.member = s.oid "
                   "JOIN pg_roles g ON g.oid = m.roleid WHERE m.admin_option AND NOT (g.rolsuper OR g.rolcreaterole "
                   "OR g.rolname IN ('v7_admin', 'v7_usuario1', 'v7_usuario2', 'pg_execute_server_program', "
                   "'pg_read_server_files', 'pg_write_server_files')) "
                   "UNION ALL "
                   "SELECT format('REVOKE v7_gestor_cuentas FROM %I', u.rolname), u.rolname || "
                   "': ya no es miembro de v7_gestor_cuentas' FROM pg_auth_members m JOIN pg_roles u ON u.oid = "
                   "m.member WHERE m.roleid = to_regrole('v7_gestor_cuentas')");

const QString kGruposCompletos =
    QStringLiteral("SELECT count(*) = 4 FROM pg_roles WHERE rolname IN ('v7_super', 'v7_admin', 'v7_usuario1', "
                   "'v7_usuario2')");

// Appends to a log that only its owner reads; a link or a file of someone else at its name is not written.
void anexar(const QString& ruta, const QString& texto) {
    const QByteArray nombre = QFile::encodeName(ruta);
    const int fd = ::open(nombre.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
        const QByteArray datos = texto.toUtf8();
        (void)!::write(fd, datos.constData(), size_t(datos.size()));
    }
    ::close(fd);
}

} // namespace

bool sesionEsSuperusuario() {
    const sql::Valor v = sql::valor(QStringLiteral("SELECT rolsuper FROM pg_roles WHERE rolname = session_user"));
    return v.ok() && booleanoDelServidor(v.texto()) == true;
}

QString motivoSinFuncionesCuentas() {
    const sql::Valor v = sql::valor(QStringLiteral(
        "SELECT to_regprocedure('config_veliro.v7_cuenta_crear(text,text,text)') IS NOT NULL AND "
        "has_function_privilege(to_regprocedure('config_veliro.v7_cuenta_crear(text,text,text)'), 'EXECUTE')"));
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

AjusteCuentas AsegurarCuentasAdministradas() {
    AjusteCuentas r;
    if (!sesionEsSuperusuario()) {
        return r;
    }
    const sql::Valor grupos = sql::valor(kGruposCompletos);
    if (!grupos.ok() || booleanoDelServidor(grupos.texto()) != true) {
        // Without the four groups there is no staff yet: the staff window's set-up makes them, the next login
        // comes back here.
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
    // What older installations gave.
    const sql::Filas cambios = sql::filas(kCambios);
    if (!cambios.ok()) {
        r.fallas << err::textoParaUsuario(
            QStringLiteral("No se logró revisar los atributos de las cuentas de Administrador."), cambios.error);
    } else {
        QStringList sentencias, lineas;
        for (; !cambios.rs->eof(); cambios.rs->moveNext()) {
            sentencias << cambios.rs->text(0);
            lineas << cambios.rs->text(1);
        }
        for (int i = 0; i < sentencias.size(); ++i) {
            if (EjecutarSQL(sentencias.at(i), &mensaje)) {
                r.cambios << lineas.at(i);
            } else {
                r.fallas << err::textoParaUsuario(
                    QStringLiteral("No se logró ajustar la cuenta ") + lineas.at(i).section(QLatin1Char(':'), 0, 0) +
                        QStringLiteral(" (") + lineas.at(i).section(QStringLiteral(": "), 1) + QStringLiteral(")."),
                    mensaje);
            }
        }
    }
    // The staff rows: the superusers' stay out of an Administrador's reach.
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
    if (!r.cambios.isEmpty() || !r.fallas.isEmpty()) {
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
        anexar(rutaLogCuentas(), texto);
    }
    return r;
}

} // namespace v7
