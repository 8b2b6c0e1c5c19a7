// The roles of a restore: the staff logins removed and the archive's roles made before the load, the
// staff logins of an archive without a roles file made after it (the statements themselves are in
// restauracion_roles.cpp).
#include "maintenance/restauracion_pasos.h"

#include "core/archivos.h"
#include "core/disco_lleno.h"
#include "core/psql_ajeno.h"
#include "core/scripts.h"
#include "core/session.h"
#include "core/sqlutil.h"
#include "maintenance/restauracion_roles.h"
#include "platform/archivo_seguro.h"
#include "platform/db.h"
#include "platform/events.h"

#include <QDate>
#include <QStringDecoder>

namespace v7::restauracion {

TextoRoles decodificarRoles(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString t = utf8.decode(bytes);
    if (!utf8.hasError()) {
        return {t, true};
    }
    return {QString::fromLatin1(bytes), false};
}

namespace {

using err::kCrLf;

// The staff logins go (each in a transaction of its own); other applications' roles and the session's own
// login stay as they are. protegidos gets the roles no step may touch.
PosibleParada eliminarStaff(Corrida& c, QSet<QString>& protegidos, QStringList& fallas) {
    QString error;
    protegidos = rolesProtegidos(error);
    if (protegidos.isEmpty()) {
        return fallaDeConsulta(QStringLiteral("al eliminar los usuarios"), error, c.progreso);
    }
    bool ok = false;
    const QStringList staff = rolesStaff(protegidos, ok, error);
    if (!ok) {
        return fallaDeConsulta(QStringLiteral("al eliminar los usuarios"), error, c.progreso);
    }
    const QString logRoles = rutaLogUsuariosRestaurados(QDate::currentDate());
    const EliminacionRoles e = events::esperar([&] { return eliminarRolesStaff(staff, logRoles); });
    fallas += e.fallas;
    if (e.dependencias) {
        c.aviso(fallo(QStringLiteral("No se eliminaron algunos usuarios debido a que tienen dependencias de otras "
                                     "bases de datos,para mayor información consultar el archivo: ") +
                          kCrLf + kCrLf + logRoles,
                      Gravedad::Aviso));
    }
    return std::nullopt;
}

// The archive's roles file, reduced to what the server lacks (filtrarRoles), run by psql under a fresh
// restrict key (not one meta-command of the file can run) in one transaction: a run stopped on the way
// leaves none of its roles behind, never one half made (a login without LOGIN or without its group, which a
// later restore would keep as it is). A statement that this server refuses (a setting an older server had)
// is rolled back alone, to its savepoint, and the rest is made; rechazadas gets those statements for the
// closing message. incompletos gets the archive's staff logins that exist afterwards without the login or
// group the archive gives them.
PosibleParada crearRolesDelArchivo(Corrida& c, const ArchivoVerificado& v, const QSet<QString>& protegidos,
                                   QStringList& fallas, QStringList& incompletos, QStringList& rechazadas) {
    c.paso(-1, QStringLiteral("Asignando permisos a los roles..."));
    bool ok = false;
    QString error;
    const QSet<QString> existentes = rolesExistentes(ok, error);
    if (!ok) {
        return fallaDeConsulta(QStringLiteral("al crear los usuarios"), error, c.progreso);
    }
    const archivo::Lectura l = archivo::leerRegular(v.roles, 256 * archivo::kMiB);
    const TextoRoles roles = decodificarRoles(l.datos);
    RolesFiltrados detalle;
    const QString filtrado = filtrarRoles(roles.texto, protegidos, existentes, v.rolesNombrados, &detalle);
    const ScriptAjeno guion = prepararScriptAjeno(roles.utf8 ? filtrado.toUtf8() : filtrado.toLatin1());
    if (!l.ok() || !guion.ok()) {
        return Parada{QStringLiteral("No se logró preparar el archivo de usuarios del respaldo: ") +
                      (l.ok() ? guion.motivo : l.motivo) + kCrLf +
                      QStringLiteral("Se recomienda restaurar nuevamente la base de datos")};
    }
    c.registrar(QStringLiteral("--- usuarios creados del respaldo: ") + detalle.creados.join(QStringLiteral(", ")) +
                QStringLiteral("\n--- usuarios del respaldo que ya existían (no se modificaron): ") +
                detalle.omitidos.join(QStringLiteral(", ")) + QLatin1Char('\n'));
    // The script was written before the drops (escribirScriptRoles).
    const ResultadoScript corrido = ejecutarScript(c.scriptRoles, entornoClave(c.s.ClaveBD), guion.entrada);
    if (!corrido.iniciado) {
        return Parada{QString::number(corrido.error.numero) + QLatin1Char(' ') + corrido.error.descripcion + kCrLf +
                      QStringLiteral("No se logró lanzar el archivo .BAT para restaurar los usuarios")};
    }
    const QByteArray salidaRoles = contenido(c.salidaRoles);
    c.registrar(QStringLiteral("--- usuarios (psql, estado ") + QString::number(corrido.estado) +
                QStringLiteral(")\n") + QString::fromUtf8(salidaRoles));
    QStringList otros;
    const QVector<SentenciaRechazada> rechazos = rechazosDelScript(salidaRoles, filtrado, detalle.lineas, otros);
    const bool hechos = corrido.estado == 0 && otros.isEmpty();
    c.notasRoles += notasDelArchivoDeRoles(detalle, hechos);
    if (!hechos) {
        if (servidorPerdido()) {
            return perdidaAl(QStringLiteral("al crear los usuarios"));
        }
        // psql itself failed, or the transaction did not commit: none of the file's roles was made.
        const QString lleno = discoLlenoEnSalida(QString::fromUtf8(salidaRoles), Disco::Trabajo, c.trabajo);
        fallas << QStringLiteral("Usuarios del respaldo: no se creó ninguno: ") +
                      (lleno.isEmpty() ? QString() : lleno + kCrLf) +
                      (otros.isEmpty() ? db::redactStatement(lineasError(salidaRoles, 5)) : otros.join(kCrLf));
    } else {
        for (const SentenciaRechazada& r : rechazos) {
            rechazadas << textoRechazo(r);
        }
    }
    const QVector<StaffEsperado> staff = staffDelArchivo(roles.texto);
    incompletos = events::esperar([&] { return staffIncompleto(staff, ok, error); });
    if (!ok) {
        fallas << QStringLiteral("Usuarios del respaldo: no se pudo comprobar los usuarios analistas: ") + error;
    }
    return std::nullopt;
}

} // namespace

QString escribirScriptRoles(Corrida& c, const ArchivoVerificado& v) {
    if (v.roles.isEmpty()) {
        return QString();
    }
    c.scriptRoles = c.trabajo + QStringLiteral("v7.roles.bat");
    c.salidaRoles = c.trabajo + QStringLiteral("v7.roles.txt");
    c.restos.agregar(c.scriptRoles);
    c.restos.agregar(c.salidaRoles);
    // The file's statements reach psql on its stdin, from memory.
    const QString escrito = CrearArchivoBat(
        c.scriptRoles,
        citarSh(herramienta(c.bin, QStringLiteral("psql"))) +
            QStringLiteral(" -X -q -1 -v ON_ERROR_ROLLBACK=on -v VERBOSITY=verbose -d veliro7 -f - -h ") +
            citarSh(c.s.ServidorIP) + QStringLiteral(" -p ") + QString::number(c.s.PuertoBD) + QStringLiteral(" -U ") +
            citarSh(c.s.UsuarioBD) + QStringLiteral(" > ") + citarSh(c.salidaRoles) + QStringLiteral(" 2>&1"),
        QString());
    return escrito == QLatin1String("OK") ? QString() : escrito;
}

PosibleParada rolesAntesDeLaCarga(Corrida& c, const ArchivoVerificado& v, QStringList& staffIncompletos) {
    QSet<QString> protegidos;
    if (const PosibleParada p = eliminarStaff(c, protegidos, c.r.fallas)) {
        return p;
    }
    c.paso(-1, QStringLiteral("Creando roles de usuarios..."));
    c.r.fallas += crearGrupos();
    if (!v.roles.isEmpty()) {
        return crearRolesDelArchivo(c, v, protegidos, c.r.fallas, staffIncompletos, c.rolesRechazados);
    }
    return std::nullopt;
}

// An archive without a roles file: the staff rows' logins are made. The staff rows' logins that were there
// already are named when they lack their login or group (those that could not be made are named as not
// incorporated).
PosibleParada loginsDelPersonal(Corrida& c, const ArchivoVerificado& v, QStringList& staffIncompletos) {
    if (!v.roles.isEmpty() || !c.pendiente(kPasoAnalistas)) {
        return std::nullopt;
    }
    const ResultadoLogins logins = events::esperar([&] { return crearLoginsStaff(v.checksum.claveA); });
    if (!logins.ok) {
        return servidorPerdido() ? perdidaAl(QStringLiteral("al crear los usuarios analistas"))
                                 : Parada{logins.mensajeFatal};
    }
    c.r.noIncorporados = logins.noIncorporados;
    c.anotar(kPasoAnalistas, logins.fallas);
    if (!logins.sinSuperusuario.isEmpty()) {
        c.notasRoles << notaSinSuperusuario(logins.sinSuperusuario);
    }
    if (!c.sinServidor) {
        bool ok = false;
        QString error;
        const QStringList incompletos = events::esperar([&] {
            QVector<StaffEsperado> staff = staffDeAnalistas(v.checksum.claveA, ok, error);
            staff.removeIf([&](const StaffEsperado& e) { return logins.noIncorporados.contains(e.rol); });
            return ok ? staffIncompleto(staff, ok, error) : QStringList();
        });
        if (!ok) {
            c.anotar(kPasoAnalistas, {QStringLiteral("no se pudo comprobar los usuarios analistas: ") + error});
        }
        staffIncompletos = incompletos;
    }
    return std::nullopt;
}

} // namespace v7::restauracion
