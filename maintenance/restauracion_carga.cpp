// The load of a restore (see restauracion_carga.h).
#include "maintenance/restauracion_carga.h"

#include "core/archivos.h"
#include "core/consultas.h"
#include "core/disco_lleno.h"
#include "core/scripts.h"
#include "core/session.h"
#include "core/sql.h"
#include "core/sqlutil.h"
#include "maintenance/restauracion_pasos.h"
#include "maintenance/restauracion_roles.h"
#include "platform/archivo_seguro.h"
#include "platform/db.h"
#include "platform/events.h"
#include "platform/paths.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace v7 {

namespace {

using err::kCrLf;
using namespace restauracion;

// Memory for the index builds of the load: the server's own setting when larger; the load's jobs share it.
constexpr qint64 kMemoriaIndicesKb = 1024 * 1024;
constexpr qint64 kMemoriaIndicesPorTrabajoKb = 256 * 1024;

// The objects of the old tsearch2 add-on that an engine-8 dump brings in schema public; the full-text
// upgrade makes their replacements.
const QSet<QString>& nombresTsearch2() {
    static const QSet<QString> n = [] {
        QSet<QString> s;
        for (const char* x : {"pg_ts_cfg",
                              "pg_ts_cfgmap",
                              "pg_ts_dict",
                              "pg_ts_parser",
                              "tsvector",
                              "tsquery",
                              "gtsvector",
                              "gtsq",
                              "statinfo",
                              "tokentype",
                              "tokenout",
                              "tsdebug",
                              "lexize",
                              "set_curdict",
                              "set_curprs",
                              "set_curcfg",
                              "show_curcfg",
                              "dex_init",
                              "dex_lexize",
                              "snb_en_init",
                              "snb_lexize",
                              "snb_ru_init",
                              "snb_ru_init_koi8",
                              "snb_ru_init_utf8",
                              "spell_init",
                              "spell_lexize",
                              "syn_init",
                              "syn_lexize",
                              "thesaurus_init",
                              "thesaurus_lexize",
                              "token_type",
                              "parse",
                              "prsd_start",
                              "prsd_getlexeme",
                              "prsd_end",
                              "prsd_lextype",
                              "prsd_headline",
                              "to_tsvector",
                              "to_tsquery",
                              "plainto_tsquery",
                              "setweight",
                              "strip",
                              "stat",
                              "tsearch2",
                              "rank",
                              "rank_cd",
                              "headline",
                              "get_covers",
                              "_get_parser_from_curcfg",
                              "ts_debug",
                              "numnode",
                              "querytree",
                              "tsq_mcontains",
                              "tsq_mcontained",
                              "rewrite",
                              "rewrite_accum",
                              "rewrite_finish",
                              "reset_tsearch",
                              "concat",
                              "exectsq",
                              "rexectsq",
                              "length",
                              "gin_extract_tsvector",
                              "gin_extract_tsquery",
                              "gin_ts_consistent",
                              "gist_tsvector_ops",
                              "gist_tp_tsquery_ops",
                              "gin_tsvector_ops",
                              "tsvector_ops",
                              "tsquery_ops"}) {
            s.insert(QString::fromLatin1(x));
        }
        return s;
    }();
    return n;
}

// The object's own name in an entry's name: "FUNCTION lexize(text)" -> "lexize".
QString nombreBase(const DefinicionVolcado& d) {
    QString n = d.nombre;
    if (d.tipo == QLatin1String("COMMENT") || d.tipo == QLatin1String("ACL")) {
        static const QRegularExpression prefijo(QStringLiteral("^(?:[A-Z]+ )+"));
        n.remove(prefijo);
    }
    n = n.section(QLatin1Char('('), 0, 0).trimmed();
    n = n.section(QLatin1Char(' '), 0, 0);
    return n;
}

// Why an entry is left out of the load, or empty when it is loaded.
QString motivoOmision(const DefinicionVolcado& d, bool motorAntiguo) {
    static const QSet<QString> manejadores = {QStringLiteral("plpgsql_call_handler()"),
                                              QStringLiteral("plpgsql_validator(oid)"),
                                              QStringLiteral("plpgsql_inline_handler(internal)")};
    const bool sistema = d.esquema == QLatin1String("public") || d.esquema == QLatin1String("pg_catalog") ||
                         d.esquema == QLatin1String("-");
    if ((d.tipo == QLatin1String("PROCEDURAL LANGUAGE") || d.tipo == QLatin1String("EXTENSION")) &&
        d.nombre == QLatin1String("plpgsql")) {
        return QStringLiteral("el lenguaje plpgsql ya existe en el servidor");
    }
    if (d.tipo == QLatin1String("COMMENT") &&
        (d.nombre == QLatin1String("EXTENSION plpgsql") || d.nombre == QLatin1String("PROCEDURAL LANGUAGE plpgsql") ||
         d.nombre == QLatin1String("LANGUAGE plpgsql"))) {
        return QStringLiteral("el lenguaje plpgsql ya existe en el servidor");
    }
    if (d.tipo == QLatin1String("FUNCTION") && sistema && manejadores.contains(d.nombre)) {
        return QStringLiteral("el lenguaje plpgsql ya existe en el servidor");
    }
    // Its comment is the archive's and is loaded (the schema is made again with the one it had until then).
    if (d.tipo == QLatin1String("SCHEMA") && d.nombre == QLatin1String("public")) {
        return QStringLiteral("el esquema public ya existe en el servidor");
    }
    if (motorAntiguo && d.esquema == QLatin1String("public") && nombresTsearch2().contains(nombreBase(d))) {
        return QStringLiteral("objeto de tsearch2 que la actualización de búsqueda de texto reemplaza");
    }
    return QString();
}

// An entry's object as the closing message names it: "TABLE catalogos.usuarios".
QString objetoDe(const DefinicionVolcado& d) {
    const bool enEsquema = !d.esquema.isEmpty() && d.esquema != QLatin1String("-");
    if (d.tipo == QLatin1String("ACL") || d.tipo == QLatin1String("DEFAULT ACL")) {
        const int espacio = d.nombre.indexOf(QLatin1Char(' '));
        if (enEsquema && espacio > 0) {
            return d.nombre.left(espacio) + QLatin1Char(' ') + d.esquema + QLatin1Char('.') + d.nombre.mid(espacio + 1);
        }
        return d.nombre;
    }
    return d.tipo + QLatin1Char(' ') + (enEsquema ? d.esquema + QLatin1Char('.') : QString()) + d.nombre;
}

// The load's script sets the owners unless this is set in its environment.
const QString kVariableSinPropietarios = QStringLiteral("V7_CARGA_SIN_PROPIETARIOS");

// Writes datos over the file reserved before the drops, in its own blocks (the work folder's disk may be
// full by now), and cuts it to their size. Empty, or why not in Spanish.
QString llenarEnSitio(const QString& ruta, const QByteArray& datos) {
    const int fd = ::open(QFile::encodeName(ruta).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    for (qsizetype hecho = 0; error == 0 && hecho < datos.size();) {
        const ssize_t n = ::pwrite(fd, datos.constData() + hecho, size_t(datos.size() - hecho), off_t(hecho));
        if (n > 0) {
            hecho += n;
        } else if (n == 0 || errno != EINTR) {
            error = n == 0 ? EIO : errno;
        }
    }
    if (error == 0 && ::ftruncate(fd, off_t(datos.size())) != 0) {
        error = errno;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return error == 0 ? QString() : archivo::motivoDeError(ruta, error);
}

} // namespace

ListaCarga prepararListaCarga(const ArchivoVerificado& v, const QSet<QString>& rolesExistentes) {
    ListaCarga c;
    QHash<int, const DefinicionVolcado*> porId;
    for (const DefinicionVolcado& d : v.definiciones) {
        porId.insert(d.id, &d);
    }
    const bool motorAntiguo = v.mayorRespaldo >= 0 && v.mayorRespaldo <= 8;
    QSet<QString> faltantes;
    static const QRegularExpression idEntrada(QStringLiteral("^(\\d+); "));
    static const QRegularExpression datosTsearch2(QStringLiteral("^\\d+; \\d+ \\d+ TABLE DATA public (\\S+) "));
    for (const QByteArray& crudo : v.listaVolcado.split('\n')) {
        const QString linea = QString::fromUtf8(crudo);
        const auto m = idEntrada.match(linea);
        if (!m.hasMatch()) {
            c.lista += crudo + '\n';
            continue;
        }
        QString motivo;
        const DefinicionVolcado* d = porId.value(m.captured(1).toInt(), nullptr);
        if (d != nullptr) {
            motivo = motivoOmision(*d, motorAntiguo);
            // The objects' own entries set their owners (ALTER ... OWNER TO); privileges and comments do not.
            static const QSet<QString> sinDueno = {QStringLiteral("ACL"), QStringLiteral("DEFAULT ACL"),
                                                   QStringLiteral("COMMENT")};
            if (motivo.isEmpty() && !d->propietario.isEmpty() && !sinDueno.contains(d->tipo) &&
                !rolesExistentes.contains(d->propietario)) {
                faltantes.insert(d->propietario);
            }
            if (motivo.isEmpty() && nombraRoles(d->tipo)) {
                for (const QString& s : d->sentencias) {
                    for (const QString& rol : rolesDeSentencia(s)) {
                        if (!rolesExistentes.contains(rol)) {
                            motivo = QStringLiteral("nombra el rol ") + rol + QStringLiteral(", que no existe");
                            QStringList& objetos = c.concesionesSinRol[rol];
                            if (!objetos.contains(objetoDe(*d))) {
                                objetos << objetoDe(*d);
                            }
                        }
                    }
                }
                if (!motivo.isEmpty() && d->tipo != QLatin1String("POLICY")) {
                    c.diferidas.push_back(*d);
                    motivo.clear();
                    c.lista += ';' + crudo + '\n';
                    continue;
                }
            }
        } else if (motorAntiguo) {
            const auto t = datosTsearch2.match(linea);
            if (t.hasMatch() && nombresTsearch2().contains(t.captured(1))) {
                motivo = QStringLiteral("objeto de tsearch2 que la actualización de búsqueda de texto reemplaza");
            }
        }
        if (motivo.isEmpty()) {
            c.lista += crudo + '\n';
        } else {
            c.lista += ';' + crudo + '\n';
            c.omitidas << linea.trimmed() + QStringLiteral("  (") + motivo + QLatin1Char(')');
            c.idsOmitidos.insert(m.captured(1).toInt());
        }
    }
    c.propietariosFaltantes = QStringList(faltantes.begin(), faltantes.end());
    c.propietariosFaltantes.sort();
    return c;
}

QStringList lineasDeErrorPgRestore(const QByteArray& salida, int maximo) {
    static const QRegularExpression error(QStringLiteral("^pg_restore: (?:error:|warning:|fatal:|detail:|hint:|"
                                                         "while PROCESSING TOC:|from TOC entry |\\[)"));
    QStringList lineas;
    bool enError = false;
    for (const QString& l : QString::fromUtf8(salida).split(QRegularExpression(QStringLiteral("\r?\n")))) {
        if (l.startsWith(QLatin1String("pg_restore: "))) {
            enError = error.match(l).hasMatch();
        }
        if (enError && !l.trimmed().isEmpty() && lineas.size() < maximo) {
            lineas << l.trimmed();
        }
    }
    return lineas;
}

namespace restauracion {

namespace {

// The dump's privileges that named roles the server lacks, without those roles. They run as the session:
// a SET SESSION AUTHORIZATION of the dump would outlast a statement that failed after it.
QStringList aplicarPrivilegiosDiferidos(const QVector<DefinicionVolcado>& diferidas) {
    QStringList fallas;
    bool ok = false;
    QString error;
    const QSet<QString> existentes = rolesExistentes(ok, error);
    for (const DefinicionVolcado& d : diferidas) {
        for (const QString& sentencia : d.sentencias) {
            if (sentencia.startsWith(QLatin1String("SET SESSION AUTHORIZATION")) ||
                sentencia.startsWith(QLatin1String("RESET SESSION AUTHORIZATION"))) {
                continue;
            }
            const QStringList roles = rolesDeSentencia(sentencia);
            if (!std::all_of(roles.begin(), roles.end(),
                             [&](const QString& rol) { return existentes.contains(rol); })) {
                continue;
            }
            const sql::Hecho hecho = sql::ejecutar(sentencia);
            if (!hecho.ok()) {
                fallas << d.tipo + QLatin1Char(' ') + d.nombre + QStringLiteral(": ") +
                              err::detalleDelServidor(hecho.error);
            }
        }
    }
    return fallas;
}

// After a load that could not set owners (pg_restore -O, because some owner is missing): the objects of the
// owners that exist go back to them; those of the missing owners stay the session login's. The failures'
// texts.
QStringList devolverPropietarios(const ArchivoVerificado& v, const ListaCarga& plan) {
    bool ok = false;
    QString error;
    const QSet<QString> existentes = rolesExistentes(ok, error);
    if (!ok) {
        return {QStringLiteral("no se pudo leer los roles del servidor: ") + error};
    }
    const QString login = sesion().UsuarioBD.trimmed();
    QStringList fallas;
    int mas = 0;
    for (const DefinicionVolcado& d : v.definiciones) {
        if (plan.idsOmitidos.contains(d.id) || d.propietario == login || !existentes.contains(d.propietario)) {
            continue;
        }
        for (const QString& sentencia : d.propiedad) {
            const sql::Hecho hecho = sql::ejecutar(sentencia);
            if (hecho.ok()) {
                continue;
            }
            if (fallas.size() < 10) {
                fallas << objetoDe(d) + QStringLiteral(" (") + d.propietario + QStringLiteral("): ") +
                              err::detalleDelServidor(hecho.error);
            } else {
                ++mas;
            }
        }
    }
    if (mas > 0) {
        fallas << QStringLiteral("y ") + QString::number(mas) + QStringLiteral(" objetos más");
    }
    return fallas;
}

} // namespace

QString escribirCarga(Corrida& c, const ArchivoVerificado& v) {
    c.listaCarga = c.carpeta + QStringLiteral("/base.lista");
    c.scriptCarga = c.trabajo + QStringLiteral("v7.Load.bat");
    c.erroresCarga = c.trabajo + QStringLiteral("v7.Load.txt");
    c.restos.agregar(c.scriptCarga);
    c.restos.agregar(c.erroresCarga);
    // The work list is pg_restore's listing with some entries commented out (";"): at most one more byte a
    // line, and a last new line.
    const QByteArray reserva(v.listaVolcado.size() + v.listaVolcado.count('\n') + 2, '\n');
    const int fd = paths::crearArchivoNuevo(c.listaCarga);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        error = archivo::anexarEntero(fd, reserva);
        ::close(fd);
    }
    if (error != 0) {
        return archivo::motivoDeError(c.listaCarga, error);
    }
    QString opciones;
    if (v.trabajos > 1) {
        opciones += QStringLiteral(" -j ") + QString::number(v.trabajos);
    }
    // Whether the load can set the owners is known once the roles are made, after the drops: the script,
    // written now, takes -O from its environment then (a fixed word, never a value from elsewhere).
    const QString escrito = CrearArchivoBat(
        c.scriptCarga,
        citarSh(herramienta(c.bin, QStringLiteral("pg_restore"))) + QStringLiteral(" -h ") + citarSh(c.s.ServidorIP) +
            QStringLiteral(" -p ") + QString::number(c.s.PuertoBD) + QStringLiteral(" -U ") + citarSh(c.s.UsuarioBD) +
            QStringLiteral(" -d veliro7 -v ${") + kVariableSinPropietarios + QStringLiteral(":+-O}") + opciones +
            QStringLiteral(" -L ") + citarSh(c.listaCarga) + QLatin1Char(' ') + citarSh(v.volcado) +
            QStringLiteral(" 2> ") + citarSh(c.erroresCarga),
        QString());
    return escrito == QLatin1String("OK") ? QString() : escrito;
}

// The load by pg_restore, over the work list of prepararListaCarga, judged by its status: what it still
// meets is a real error. plan gets the privileges left for after the load.
PosibleParada montar(Corrida& c, const ArchivoVerificado& v, ListaCarga& plan) {
    bool ok = false;
    QString error;
    const QSet<QString> existentes = rolesExistentes(ok, error);
    if (!ok) {
        return fallaDeConsulta(QStringLiteral("antes de montar el respaldo"), error, c.progreso);
    }
    plan = prepararListaCarga(v, existentes);
    QString anotado;
    for (const QString& o : plan.omitidas) {
        anotado += QStringLiteral("--- omitido: ") + o + QLatin1Char('\n');
    }
    for (const DefinicionVolcado& d : plan.diferidas) {
        anotado += QStringLiteral("--- permisos aplicados después de la carga, sin los roles que no existen: ") +
                   d.tipo + QLatin1Char(' ') + d.nombre + QLatin1Char('\n');
    }
    if (!plan.propietariosFaltantes.isEmpty()) {
        anotado += QStringLiteral("--- propietarios que no existen (los objetos quedan a nombre de ") + c.s.UsuarioBD +
                   QStringLiteral("): ") + plan.propietariosFaltantes.join(QStringLiteral(", ")) + QLatin1Char('\n');
    }
    c.registrar(anotado);
    const QString otraVez = QStringLiteral("Se recomienda restaurar nuevamente la base de datos");
    if (const QString noEscrita = llenarEnSitio(c.listaCarga, plan.lista); !noEscrita.isEmpty()) {
        return Parada{QStringLiteral("No se logró preparar la lista de carga del respaldo: ") + noEscrita + kCrLf +
                      otraVez};
    }
    const int trabajos = v.trabajos;
    c.registrar(QStringLiteral("--- carga: pg_restore con ") + QString::number(trabajos) +
                (trabajos == 1 ? QStringLiteral(" trabajo\n") : QStringLiteral(" trabajos\n")));
    // The load's sessions: index builds sort in memory where the server's setting would spill to disk, and a
    // commit does not wait for its flush. That is safe here: a load cut short leaves the mark anyway, and the
    // restore's own statements after it commit normally, which flushes every commit of the load before them.
    QMap<QString, QString> entorno = entornoClave(c.s.ClaveBD);
    if (!plan.propietariosFaltantes.isEmpty()) {
        entorno.insert(kVariableSinPropietarios, QStringLiteral("1"));
    }
    {
        // The server's own value in kB, whatever unit it states the setting in.
        const qint64 servidor =
            sql::valor(QStringLiteral("SELECT pg_size_bytes(current_setting('maintenance_work_mem')) / 1024"))
                .texto()
                .toLongLong();
        const qint64 memoria = qMax(servidor, qMin(kMemoriaIndicesPorTrabajoKb, kMemoriaIndicesKb / trabajos));
        // A session whose pg_restore is gone (killed with this program) ends within half a second, even in
        // the middle of an index build, instead of finishing and committing its item for no one.
        entorno.insert(QStringLiteral("PGOPTIONS"), QStringLiteral("-c maintenance_work_mem=") +
                                                        QString::number(memoria) +
                                                        QStringLiteral("kB -c synchronous_commit=off") +
                                                        QStringLiteral(" -c client_connection_check_interval=500"));
    }
    // The script was written before the drops (escribirCarga).
    const QString& errores = c.erroresCarga;
    int estado = -1;
    const QString lanzado = EjecutarArchivoBat(c.scriptCarga, &estado, entorno);
    if (!lanzado.isEmpty()) {
        return Parada{lanzado + kCrLf + QStringLiteral("No se logró lanzar el archivo .BAT para restaurar la base")};
    }
    if (estado != 0) {
        const QStringList lineas = lineasDeErrorPgRestore(contenido(errores));
        c.registrar(QStringLiteral("--- carga (pg_restore, estado ") + QString::number(estado) + QStringLiteral(")\n") +
                    lineas.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        if (servidorPerdido()) {
            return perdidaAl(QStringLiteral("al montar el respaldo"));
        }
        // The server's disk (its words relayed by pg_restore), or the work folder's where its words were to go.
        const QString lleno = discoLlenoEnSalida(lineas.join(QLatin1Char('\n')), Disco::Trabajo, c.trabajo);
        return Parada{(lleno.isEmpty() ? QString() : lleno + kCrLf + kCrLf) +
                      QStringLiteral("No se logró montar el respaldo, pg_restore terminó con el código ") +
                      QString::number(estado) + QStringLiteral(":") + kCrLf + lineas.mid(0, 10).join(kCrLf) + kCrLf +
                      kCrLf + QStringLiteral("Los detalles están en el archivo: ") + c.log + kCrLf + otraVez};
    }
    return std::nullopt;
}

void completarCarga(Corrida& c, const ArchivoVerificado& v, const ListaCarga& plan) {
    const QString pasoPropietarios = QStringLiteral("Propietarios del respaldo");
    if (!plan.propietariosFaltantes.isEmpty() && c.pendiente(pasoPropietarios)) {
        c.anotar(pasoPropietarios, events::esperar([&] { return devolverPropietarios(v, plan); }));
    }
    const QString pasoPermisos = QStringLiteral("Permisos del respaldo");
    if (!plan.diferidas.isEmpty() && c.pendiente(pasoPermisos)) {
        c.anotar(pasoPermisos, events::esperar([&] { return aplicarPrivilegiosDiferidos(plan.diferidas); }));
    }
}

} // namespace restauracion

} // namespace v7
