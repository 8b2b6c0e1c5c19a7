// Emptying the database before the load: the other sessions named and, when the administrator agrees,
// ended; then, with the marks set, every schema and large object dropped in one transaction with a lock-wait
// limit (all or none).
#include "maintenance/restauracion_pasos.h"

#include "core/consultas.h"
#include "core/disco_lleno.h"
#include "core/marca_restauracion.h"
#include "core/scripts.h"
#include "core/servidor.h"
#include "core/session.h"
#include "core/sql.h"
#include "core/sqlutil.h"
#include "maintenance/restauracion_roles.h"
#include "platform/db.h"
#include "platform/events.h"
#include "platform/paths.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

namespace v7::restauracion {

namespace {

using err::kCrLf;

struct SesionAjena {
    qint64 pid = 0;
    QString descripcion;
};

QString estadoEnEspanol(const QString& estado) {
    if (estado == QLatin1String("idle in transaction")) {
        return QStringLiteral("inactiva dentro de una transacción abierta");
    }
    if (estado == QLatin1String("idle in transaction (aborted)")) {
        return QStringLiteral("inactiva dentro de una transacción fallida");
    }
    if (estado == QLatin1String("active")) {
        return QStringLiteral("ejecutando una consulta");
    }
    if (estado == QLatin1String("idle")) {
        return QStringLiteral("inactiva");
    }
    return estado;
}

// The client sessions of veliro7 other than this program's; soloConBloqueos: only those holding a lock on a
// relation.
QVector<SesionAjena> sesionesAjenas(bool soloConBloqueos) {
    QVector<SesionAjena> sesiones;
    // This program's own connections (the shared one, the console's probe, any other it holds) are not
    // other clients: they are known by their server session, never by their login.
    const QStringList nuestras = db::sesionesPropias();
    const QString propias = nuestras.isEmpty()
                                ? QString()
                                : QStringLiteral(" AND ") + db::expresionSesion(QStringLiteral("a")) +
                                      QStringLiteral(" NOT IN (") + listaLiterales(nuestras) + QLatin1Char(')');
    const auto rs =
        sql::filas(QStringLiteral("SELECT a.pid, coalesce(a.usename::text, ''), coalesce(a.application_name, ''), "
                                  "coalesce(host(a.client_addr), ''), coalesce(a.state, ''), "
                                  "coalesce(to_char(coalesce(a.xact_start, a.backend_start), 'HH24:MI:SS'), '') "
                                  "FROM pg_stat_activity a WHERE a.datname = 'veliro7' AND a.pid <> pg_backend_pid() "
                                  "AND a.backend_type = 'client backend'") +
                   propias +
                   (soloConBloqueos ? QStringLiteral(" AND EXISTS (SELECT 1 FROM pg_locks l WHERE l.pid = a.pid AND "
                                                     "l.granted AND l.locktype = 'relation')")
                                    : QString()) +
                   QStringLiteral(" ORDER BY a.pid"))
            .rs;
    for (; rs && !rs->eof(); rs->moveNext()) {
        SesionAjena s;
        s.pid = rs->text(0).toLongLong();
        QString d = QStringLiteral("sesión ") + rs->text(0) + QStringLiteral(" del usuario ") +
                    (rs->text(1).isEmpty() ? QStringLiteral("(desconocido)") : rs->text(1));
        if (!rs->text(2).isEmpty()) {
            d += QStringLiteral(", programa ") + rs->text(2);
        }
        d += QStringLiteral(", desde ") +
             (rs->text(3).isEmpty() ? QStringLiteral("este equipo") : QStringLiteral("el equipo ") + rs->text(3));
        if (!rs->text(4).isEmpty()) {
            d += QStringLiteral(", ") + estadoEnEspanol(rs->text(4));
            if (rs->text(4).startsWith(QLatin1String("idle in transaction")) && !rs->text(5).isEmpty()) {
                d += QStringLiteral(" desde las ") + rs->text(5);
            }
        }
        s.descripcion = d;
        sesiones.push_back(s);
    }
    return sesiones;
}

// Ends the sessions and waits a few seconds for them to be gone.
void terminarSesiones(const QVector<SesionAjena>& sesiones) {
    QStringList pids;
    for (const SesionAjena& s : sesiones) {
        pids << QString::number(s.pid);
    }
    (void)sql::filas(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
                                    "'veliro7' AND pid IN (") +
                     pids.join(QLatin1Char(',')) + QLatin1Char(')'));
    QElapsedTimer reloj;
    reloj.start();
    while (reloj.elapsed() < 5000) {
        const sql::Valor quedan = sql::valor(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid IN (") +
                                             pids.join(QLatin1Char(',')) + QLatin1Char(')'));
        if (!quedan.ok() || !quedan.hayFila || quedan.texto() == QLatin1String("0")) {
            return;
        }
        QThread::msleep(50);
    }
}

// The drops waited plazoMs for another session's lock in vain: the sessions that hold locks now.
QString sesionConBloqueos(int plazoMs) {
    QStringList quienes;
    for (const SesionAjena& s : sesionesAjenas(true)) {
        quienes << QStringLiteral("   - ") + s.descripcion;
    }
    return QStringLiteral("No se eliminó ningún esquema: otra sesión ocupa la base de datos y no la liberó en ") +
           QString::number(plazoMs / 1000) + QStringLiteral(" segundos.") +
           (quienes.isEmpty() ? QString() : kCrLf + quienes.join(kCrLf)) + kCrLf +
           QStringLiteral("Cierre esas sesiones e intente nuevamente.");
}

enum class Eliminacion { Hecha, SinCambios, Incierta };

struct ResultadoEliminacion {
    Eliminacion estado = Eliminacion::SinCambios;
    QString mensaje; // for SinCambios and Incierta
};

// The statements that make schema public again as it stands now: its owner, its grants and its comment.
bool sentenciasDePublic(db::Connection& con, QStringList& sentencias, db::DbError& e) {
    QString propietario = QStringLiteral("pg_database_owner");
    QStringList concesiones;
    QString comentario;
    auto rs = con.query(QStringLiteral("SELECT pg_get_userbyid(nspowner), coalesce(obj_description(oid, "
                                       "'pg_namespace'), '') FROM pg_namespace WHERE nspname = 'public'"),
                        e);
    if (rs == nullptr) {
        return false;
    }
    if (!rs->eof()) {
        propietario = rs->text(0);
        comentario = rs->text(1);
        auto g =
            con.query(QStringLiteral("SELECT CASE WHEN a.grantee = 0 THEN '' ELSE pg_get_userbyid(a.grantee) END, "
                                     "a.privilege_type, a.is_grantable FROM pg_namespace n, aclexplode(n.nspacl) a "
                                     "WHERE n.nspname = 'public' AND a.grantee <> n.nspowner"),
                      e);
        if (g == nullptr) {
            return false;
        }
        for (; !g->eof(); g->moveNext()) {
            const QString a = g->text(0).isEmpty() ? QStringLiteral("PUBLIC") : citarIdentificador(g->text(0));
            concesiones << QStringLiteral("GRANT ") + g->text(1) + QStringLiteral(" ON SCHEMA public TO ") + a +
                               (textoABooleano(g->text(2)) ? QStringLiteral(" WITH GRANT OPTION") : QString());
        }
    } else {
        concesiones << QStringLiteral("GRANT USAGE ON SCHEMA public TO PUBLIC");
    }
    sentencias << QStringLiteral("CREATE SCHEMA public AUTHORIZATION ") + citarIdentificador(propietario);
    sentencias += concesiones;
    if (!comentario.isEmpty()) {
        sentencias << QStringLiteral("COMMENT ON SCHEMA public IS ") + citarLiteral(comentario);
    }
    return true;
}

// An object of the database that lives outside the schemas: its catalogue's id and its own.
struct ObjetoSuelto {
    QString catalogo, oid; // digits, as pg_restore lists them
};

// The objects outside the schemas that a fresh database lacks, as the installed pg_dump sees them: a dump of
// the database without its schemas lists exactly those (pg_dump leaves out what the server itself made and,
// by their dependency records, what extensions own), with their ids. nullopt with error set when the tools
// failed.
std::optional<QVector<ObjetoSuelto>> objetosSueltos(const Corrida& c, QString& error) {
    // Both outputs stay in memory (the dump of no schema is small): a full work folder cannot cut them short.
    const process::Result volcado = events::esperar([&] {
        return correr(herramienta(c.bin, QStringLiteral("pg_dump")),
                      {QStringLiteral("-h"), c.s.ServidorIP, QStringLiteral("-p"), QString::number(c.s.PuertoBD),
                       QStringLiteral("-U"), c.s.UsuarioBD, QStringLiteral("-d"), QStringLiteral("veliro7"),
                       QStringLiteral("--schema-only"), QStringLiteral("--exclude-schema=*"), QStringLiteral("-Fc")},
                      entornoClave(c.s.ClaveBD));
    });
    const process::Result listado = volcado.ok() ? events::esperar([&] {
        return correr(herramienta(c.bin, QStringLiteral("pg_restore")), {QStringLiteral("-l")}, {}, volcado.output);
    })
                                                 : volcado;
    if (!listado.ok()) {
        error = lineasError(listado.errorOutput, 5);
        if (error.isEmpty()) {
            error =
                listado.started ? QStringLiteral("estado ") + QString::number(listado.status()) : listado.startError;
        }
        return std::nullopt;
    }
    static const QRegularExpression entrada(QStringLiteral("^\\d+; (\\d+) (\\d+) "));
    QVector<ObjetoSuelto> objetos;
    for (const QByteArray& l : listado.output.split('\n')) {
        const auto m = entrada.match(QString::fromUtf8(l));
        if (m.hasMatch() && m.captured(1) != QLatin1String("0")) {
            objetos.push_back({m.captured(1), m.captured(2)});
        }
    }
    return objetos;
}

// The objects of sueltos as a table sel(c, o) for the queries below (never empty).
QString tablaSueltos(const QVector<ObjetoSuelto>& sueltos) {
    QStringList filas{QStringLiteral("(0::oid, 0::oid)")};
    for (const ObjetoSuelto& o : sueltos) {
        filas << QLatin1Char('(') + o.catalogo + QStringLiteral("::oid, ") + o.oid + QStringLiteral("::oid)");
    }
    return QStringLiteral("WITH sel(c, o) AS (VALUES ") + filas.join(QStringLiteral(", ")) + QStringLiteral(") ");
}

// The event triggers among sueltos: dropped first, so that none fires on the drops.
QString consultaDisparadores(const QVector<ObjetoSuelto>& sueltos) {
    return tablaSueltos(sueltos) +
           QStringLiteral("SELECT 'DROP EVENT TRIGGER IF EXISTS ' || quote_ident(x.evtname) || ' CASCADE' FROM "
                          "pg_event_trigger x JOIN sel ON sel.c = 'pg_event_trigger'::regclass AND sel.o = x.oid "
                          "ORDER BY x.evtname");
}

// The statements that take the rest of sueltos that the schemas' drops left, one kind after another (what a
// drop takes with it is skipped by IF EXISTS), and every user mapping that no extension owns (pg_dump lists
// those without their ids; the server makes none). A subscription is cut from its publisher's slot first,
// which the publisher keeps; a default privilege outside the schemas is set back to the built-in one.
QString consultaSueltos(const QVector<ObjetoSuelto>& sueltos) {
    auto de = [](const char* catalogo) {
        return QStringLiteral(" JOIN sel ON sel.c = '") + QLatin1String(catalogo) +
               QStringLiteral("'::regclass AND sel.o = x.oid");
    };
    const QString grantee = QStringLiteral("CASE WHEN a.grantee = 0 THEN 'PUBLIC' ELSE "
                                           "quote_ident(pg_get_userbyid(a.grantee)) END");
    const QString porRol = QStringLiteral("'ALTER DEFAULT PRIVILEGES FOR ROLE ' || "
                                          "quote_ident(pg_get_userbyid(x.defaclrole)) || ' ' || ");
    const QString privilegios =
        QStringLiteral(" FROM pg_default_acl x") + de("pg_default_acl") +
        QStringLiteral(" JOIN (VALUES ('r', 'TABLES', 'r'), ('S', 'SEQUENCES', 's'), ('f', 'FUNCTIONS', 'f'), "
                       "('T', 'TYPES', 'T'), ('n', 'SCHEMAS', 'n')) k(tipo, clase, base) ON k.tipo = "
                       "x.defaclobjtype");
    return tablaSueltos(sueltos) + QStringLiteral("SELECT s FROM (") +
           QStringLiteral("SELECT 1 AS k, x.subname::text AS n, p.i, p.s FROM pg_subscription x") +
           de("pg_subscription") +
           QStringLiteral(" CROSS JOIN LATERAL unnest(ARRAY['ALTER SUBSCRIPTION ' || quote_ident(x.subname) || "
                          "' DISABLE', 'ALTER SUBSCRIPTION ' || quote_ident(x.subname) || ' SET (slot_name = NONE)', "
                          "'DROP SUBSCRIPTION ' || quote_ident(x.subname)]) WITH ORDINALITY p(s, i)") +
           QStringLiteral(" UNION ALL SELECT 2, x.pubname, 1, 'DROP PUBLICATION IF EXISTS ' || quote_ident(x.pubname) "
                          "|| ' CASCADE' FROM pg_publication x") +
           de("pg_publication") +
           QStringLiteral(" UNION ALL SELECT 3, s.srvname, 1, 'DROP USER MAPPING IF EXISTS FOR ' || CASE WHEN "
                          "x.umuser = 0 THEN 'PUBLIC' ELSE quote_ident(pg_get_userbyid(x.umuser)) END || ' SERVER ' "
                          "|| quote_ident(s.srvname) FROM pg_user_mapping x JOIN pg_foreign_server s ON s.oid = "
                          "x.umserver WHERE NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.classid = "
                          "'pg_user_mapping'::regclass AND d.objid = x.oid AND d.deptype = 'e')") +
           QStringLiteral(" UNION ALL SELECT 4, x.srvname, 1, 'DROP SERVER IF EXISTS ' || quote_ident(x.srvname) || "
                          "' CASCADE' FROM pg_foreign_server x") +
           de("pg_foreign_server") +
           QStringLiteral(" UNION ALL SELECT 5, x.fdwname, 1, 'DROP FOREIGN DATA WRAPPER IF EXISTS ' || "
                          "quote_ident(x.fdwname) || ' CASCADE' FROM pg_foreign_data_wrapper x") +
           de("pg_foreign_data_wrapper") +
           QStringLiteral(" UNION ALL SELECT 6, x.oid::text, 1, 'DROP TRANSFORM IF EXISTS FOR ' || "
                          "format_type(x.trftype, NULL) || ' LANGUAGE ' || quote_ident(l.lanname) || ' CASCADE' FROM "
                          "pg_transform x JOIN pg_language l ON l.oid = x.trflang") +
           de("pg_transform") +
           QStringLiteral(" UNION ALL SELECT 7, x.oid::text, 1, 'DROP CAST IF EXISTS (' || format_type(x.castsource, "
                          "NULL) || ' AS ' || format_type(x.casttarget, NULL) || ') CASCADE' FROM pg_cast x") +
           de("pg_cast") +
           QStringLiteral(" UNION ALL SELECT 8, x.lanname, 1, 'DROP LANGUAGE IF EXISTS ' || quote_ident(x.lanname) || "
                          "' CASCADE' FROM pg_language x") +
           de("pg_language") +
           QStringLiteral(" UNION ALL SELECT 9, x.amname, 1, 'DROP ACCESS METHOD IF EXISTS ' || quote_ident(x.amname) "
                          "|| ' CASCADE' FROM pg_am x") +
           de("pg_am") +
           QStringLiteral(" UNION ALL SELECT 10, x.extname, 1, 'DROP EXTENSION IF EXISTS ' || quote_ident(x.extname) "
                          "|| ' CASCADE' FROM pg_extension x") +
           de("pg_extension") + QStringLiteral(" UNION ALL SELECT 11, x.oid::text, 1, ") + porRol +
           QStringLiteral("'REVOKE ALL ON ' || k.clase || ' FROM ' || (SELECT string_agg(DISTINCT ") + grantee +
           QStringLiteral(", ', ') FROM aclexplode(x.defaclacl) a)") + privilegios +
           QStringLiteral(" WHERE x.defaclnamespace = 0 UNION ALL SELECT 11, x.oid::text, 2, ") + porRol +
           QStringLiteral("'GRANT ' || string_agg(a.privilege_type, ', ') || ' ON ' || k.clase || ' TO ' || ") +
           grantee + privilegios +
           QStringLiteral(" CROSS JOIN LATERAL aclexplode(acldefault(k.base::\"char\", x.defaclrole)) a WHERE "
                          "x.defaclnamespace = 0 GROUP BY x.oid, x.defaclrole, k.clase, a.grantee") +
           QStringLiteral(") t ORDER BY k, n, i");
}

// The drops' commit. Its answer lost with the connection, a server that is back tells whether it took place by
// otroQuePublic, a schema that went with them.
ResultadoEliminacion confirmarEliminacion(db::Transaccion& t, db::DbError& e, const QString& otroQuePublic) {
    ResultadoEliminacion r;
    if (t.commit(e)) {
        r.estado = Eliminacion::Hecha;
        return r;
    }
    if (!e.isLostConnection()) {
        r.mensaje =
            err::textoParaUsuario(QStringLiteral("No se eliminaron los esquemas de la base de datos."), e.description);
        return r;
    }
    QString error;
    if (!otroQuePublic.isEmpty() && ConexionServer(sesion().CadenaConexion, error)) {
        if (sql::valor(QStringLiteral("SELECT 1 FROM pg_namespace WHERE nspname = ") + citarLiteral(otroQuePublic))
                .hayFila) {
            r.mensaje = QStringLiteral("Se perdió la conexión con el servidor antes de eliminar los esquemas.");
            return r;
        }
    }
    r.estado = Eliminacion::Incierta;
    r.mensaje = QStringLiteral("Se perdió la conexión con el servidor mientras se eliminaban los esquemas: ") +
                kIncompleta + QLatin1Char('.');
    return r;
}

// A failure of the drops' transaction, rolled back: nothing changed.
QString mensajeSinEliminar(const db::DbError& e, int plazoMs, const QString& sentencia) {
    if (e.isLostConnection()) {
        // The transaction never committed: the server threw it away with the connection.
        return QStringLiteral("Se perdió la conexión con el servidor antes de eliminar los esquemas.");
    }
    if (e.sqlState == QLatin1String("55P03")) {
        return sesionConBloqueos(plazoMs);
    }
    const QString que = sentencia.startsWith(QLatin1String("DROP SCHEMA")) || sentencia.isEmpty()
                            ? QStringLiteral("No se eliminaron los esquemas de la base de datos.")
                            : QStringLiteral("No se eliminaron los objetos de la base de datos que están fuera de los "
                                             "esquemas (") +
                                  sentencia + QStringLiteral(").");
    return err::textoParaUsuario(que, e.description);
}

// Every schema (public made again as it was), every large object and every object outside the schemas that a
// fresh database lacks (sueltos), in one transaction that waits at most plazoMs for another session's lock:
// all go or none. The server's mark of the restore is written first in that same transaction, so it stands
// exactly when the drops do.
ResultadoEliminacion eliminarContenido(int plazoMs, const MarcaRestauracion& marca,
                                       const QVector<ObjetoSuelto>& sueltos) {
    ResultadoEliminacion r;
    auto con = sesion().ConexionPrincipal;
    if (!con || !con->isOpen()) {
        r.mensaje = QStringLiteral("No se pudo establecer conexión con el servidor");
        return r;
    }
    // Raw statements of the transaction: a lost connection must not be reopened under it (the drops would go on
    // outside it), and the server's SQLSTATE tells a lock that did not come in time.
    db::Transaccion t(con);
    db::DbError e;
    SentenciasEnTransaccion x(t, e);
    bool ok =
        t.begin(e) &&
        x.ejecutar(QStringLiteral("SET LOCAL lock_timeout = '") + QString::number(plazoMs) + QStringLiteral("ms'")) &&
        x.ejecutar(QStringLiteral("SET LOCAL statement_timeout = 0"));
    if (ok) {
        const QString noMarcada = marcarRestauracionServidor(t.connection(), marca, &e);
        if (!noMarcada.isEmpty() && !e.isLostConnection()) {
            t.rollback();
            r.mensaje = noMarcada;
            return r;
        }
        ok = noMarcada.isEmpty();
    }
    QStringList rehacerPublic;
    QStringList esquemas;
    QString otroQuePublic; // a schema whose presence afterwards tells whether the drops were committed
    ok = ok && sentenciasDePublic(t.connection(), rehacerPublic, e) && x.ejecutarLasDe(consultaDisparadores(sueltos));
    if (ok) {
        auto rs = t.connection().query(QStringLiteral("SELECT nspname::text FROM pg_namespace WHERE nspname !~ '^pg_' "
                                                      "AND nspname <> 'information_schema' ORDER BY nspname"),
                                       e);
        ok = rs != nullptr;
        for (; ok && !rs->eof(); rs->moveNext()) {
            esquemas << citarIdentificador(rs->text(0));
            if (rs->text(0) != QLatin1String("public")) {
                otroQuePublic = rs->text(0);
            }
        }
    }
    if (ok && !esquemas.isEmpty()) {
        ok = x.ejecutar(QStringLiteral("DROP SCHEMA ") + esquemas.join(QStringLiteral(", ")) +
                        QStringLiteral(" CASCADE"));
    }
    if (ok) {
        // Large objects belong to no schema: they go with the rest, or the load would meet the old ones.
        ok = t.connection().query(QStringLiteral("SELECT count(lo_unlink(oid)) FROM pg_largeobject_metadata"), e) !=
             nullptr;
    }
    ok = ok && x.ejecutarLasDe(consultaSueltos(sueltos));
    for (int i = 0; ok && i < rehacerPublic.size(); ++i) {
        ok = x.ejecutar(rehacerPublic[i]);
    }
    if (!ok) {
        const QString mensaje = mensajeSinEliminar(e, plazoMs, x.ultima());
        t.rollback();
        r.mensaje = mensaje;
        return r;
    }
    return confirmarEliminacion(t, e, otroQuePublic);
}

// Other sessions would hold the drops up, or see the database half gone: they are named, and ended only when
// the administrator says so.
PosibleParada atenderOtrasSesiones(Corrida& c) {
    const InterfazRestauracion& ui = c.ui;
    const QVector<SesionAjena> otras = events::esperar([] { return sesionesAjenas(false); });
    if (otras.isEmpty()) {
        return std::nullopt;
    }
    QStringList lineas;
    for (const SesionAjena& o : otras) {
        lineas << QStringLiteral("   - ") + o.descripcion;
    }
    const QString pregunta =
        QStringLiteral("Hay otras sesiones conectadas a la base de datos de VELIRO7:") + kCrLf + lineas.join(kCrLf) +
        kCrLf + kCrLf +
        QStringLiteral("Para restaurar el respaldo es necesario terminarlas; lo que no hayan guardado se perderá.") +
        kCrLf + QStringLiteral("¿ Desea terminar estas sesiones y continuar con la restauración ?");
    c.paso(-1, QStringLiteral("Hay otras sesiones conectadas a la base de datos; se espera su respuesta (todavía no "
                              "se ha modificado nada)..."));
    if (!ui.terminarSesiones || !ui.terminarSesiones(pregunta)) {
        return Parada{QStringLiteral("La restauración se canceló: hay otras sesiones conectadas a la base de datos.") +
                          kCrLf + kCrLf + kNoModificada,
                      Gravedad::Informacion};
    }
    c.paso(-1, QStringLiteral("Terminando las otras sesiones conectadas a la base de datos..."));
    events::esperarEnHilo([&] { terminarSesiones(otras); });
    return std::nullopt;
}

} // namespace

PosibleParada liberarLaBase(Corrida& c) {
    c.paso(-1, QStringLiteral("Buscando otras sesiones conectadas a la base de datos..."));
    if (events::esperar([] { return servidorPerdido(); })) {
        return sinCambios(QStringLiteral("No se pudo establecer conexión con el servidor") + kCrLf + kCrLf +
                          kNoModificada);
    }
    if (const PosibleParada p = atenderOtrasSesiones(c)) {
        return sinCambios(p->texto, p->gravedad);
    }
    return std::nullopt;
}

// From here on the database changes: both marks say so until the restore has run to its end. The file mark
// first; the server's is written in the drops' own transaction (a file mark whose restore left no mark on the
// server does not count: that run changed nothing). Only a restore that ran to its end removes them, the file
// mark once the server's is gone.
PosibleParada vaciarLaBase(Corrida& c, const QString& archivo) {
    QString error;
    const std::optional<QVector<ObjetoSuelto>> sueltos = objetosSueltos(c, error);
    if (!sueltos) {
        return sinCambios(QStringLiteral("No se logró conocer los objetos de la base de datos que están fuera de los "
                                         "esquemas:") +
                          kCrLf + error + kCrLf + kCrLf + kNoModificada);
    }
    const MarcaRestauracion marca = nuevaMarcaRestauracion(archivo, c.s.UsuarioBD);
    if (const QString noMarcada = c.rastro.marcar(marca); !noMarcada.isEmpty()) {
        // The file mark lives in the program folder's config/.
        const QString lleno =
            diceDiscoLleno(noMarcada) ? mensajeDiscoLleno(Disco::Programa, paths::programFolder()) + kCrLf : QString();
        return sinCambios(lleno + QStringLiteral("No se pudo registrar el inicio de la restauración: ") + noMarcada +
                          kCrLf + kCrLf + kNoModificada);
    }
    c.paso(3, QStringLiteral("Eliminando esquemas de la base de datos..."));
    const ResultadoEliminacion e =
        events::esperar([&] { return eliminarContenido(kPlazoBloqueoEliminacionMs, marca, *sueltos); });
    if (e.estado == Eliminacion::SinCambios) {
        // The transaction took the server's mark with it; the file mark goes with the run's guard.
        c.registrar(QStringLiteral("--- nada se eliminó: ") + e.mensaje + QLatin1Char('\n'));
        return sinCambios(e.mensaje + kCrLf + kCrLf + kNoModificada);
    }
    if (e.estado == Eliminacion::Incierta) {
        c.rastro.baseModificada();
        return Parada{e.mensaje};
    }
    c.rastro.baseVaciada();
    return std::nullopt;
}

} // namespace v7::restauracion
