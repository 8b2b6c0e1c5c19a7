// The database's properties of an archive, read (see restauracion_propiedades.h) and applied after the load and
// the roles.
#include "maintenance/restauracion_propiedades.h"

#include "core/marca_restauracion.h"
#include "core/psql_ajeno.h"
#include "core/session.h"
#include "core/sqlutil.h"
#include "maintenance/restauracion_pasos.h"
#include "maintenance/restauracion_roles.h"
#include "platform/db.h"
#include "platform/events.h"

#include <algorithm>
#include <optional>

namespace v7 {

namespace {

// The tokens of one statement, read from the front.
class Lectura {
public:
    Lectura(const QVector<TokenSql>& tokens, bool latin1) : m_t(tokens), m_latin1(latin1) {}

    bool alFinal() const { return m_i >= m_t.size(); }
    // Whether the keyword comes desde tokens ahead (0: next), without taking anything.
    bool es(qsizetype desde, const char* p) const {
        const qsizetype i = m_i + desde;
        return i < m_t.size() && m_t[i].tipo == TokenSql::Tipo::Palabra &&
               m_t[i].texto.compare(p, Qt::CaseInsensitive) == 0;
    }
    // The keyword, taken when it comes next.
    bool palabra(const char* p) {
        if (es(0, p)) {
            ++m_i;
            return true;
        }
        return false;
    }
    bool simbolo(char c) {
        if (!alFinal() && m_t[m_i].tipo == TokenSql::Tipo::Simbolo && m_t[m_i].texto == QByteArray(1, c)) {
            ++m_i;
            return true;
        }
        return false;
    }
    // A name as the server takes it: a bare one folded to lower case, a quoted one as it stands.
    std::optional<QString> nombre() {
        if (alFinal()) {
            return std::nullopt;
        }
        const TokenSql& t = m_t[m_i];
        if (t.tipo != TokenSql::Tipo::Citado && t.tipo != TokenSql::Tipo::Palabra) {
            return std::nullopt;
        }
        ++m_i;
        return texto(nombreSql(t));
    }
    // A setting's name: names joined by dots (a custom setting's), or one quoted name that holds them.
    std::optional<QString> ajuste() {
        std::optional<QString> n = nombre();
        while (n && simbolo('.')) {
            const std::optional<QString> parte = nombre();
            n = parte ? std::optional<QString>(*n + QLatin1Char('.') + *parte) : std::nullopt;
        }
        return n;
    }
    // A string constant's value: a plain one, or an E'…' whose only escapes are the quote and the backslash
    // (those pg_dump writes).
    std::optional<QString> cadena() {
        if (alFinal() || m_t[m_i].tipo != TokenSql::Tipo::Cadena) {
            return std::nullopt;
        }
        const TokenSql& t = m_t[m_i];
        QByteArray v;
        if (t.prefijo == 0) {
            v = QByteArray(t.texto).replace("''", "'");
        } else if (t.prefijo == 'E') {
            for (qsizetype i = 0; i < t.texto.size(); ++i) {
                const char c = t.texto.at(i);
                if ((c == '\\' || c == '\'') && i + 1 < t.texto.size() &&
                    (t.texto.at(i + 1) == '\\' || t.texto.at(i + 1) == '\'')) {
                    v += t.texto.at(++i);
                } else if (c == '\\') {
                    return std::nullopt;
                } else {
                    v += c;
                }
            }
        } else {
            return std::nullopt;
        }
        ++m_i;
        return texto(v);
    }

private:
    QString texto(const QByteArray& b) const { return m_latin1 ? QString::fromLatin1(b) : QString::fromUtf8(b); }

    const QVector<TokenSql>& m_t;
    bool m_latin1;
    qsizetype m_i = 0;
};

// A statement for a message: its tokens as written, at most 200 characters.
QString textoDe(const SentenciaScript& s) {
    QString t;
    for (const TokenSql& k : s.tokens) {
        const QString x = QString::fromUtf8(k.texto);
        switch (k.tipo) {
        case TokenSql::Tipo::Citado:
            t += QLatin1Char(' ') + citarIdentificador(x);
            break;
        case TokenSql::Tipo::Cadena:
            t += QLatin1Char(' ') + (k.prefijo != 0 && k.prefijo != '$' ? QString(QLatin1Char(k.prefijo)) : QString()) +
                 QLatin1Char('\'') + x + QLatin1Char('\'');
            break;
        case TokenSql::Tipo::Simbolo:
            t += x;
            break;
        default:
            t += QLatin1Char(' ') + x;
        }
    }
    t = t.trimmed();
    return t.size() > 200 ? t.left(200) + QStringLiteral("…") : t;
}

// The setting's values: string constants separated by commas, each made again as a literal.
std::optional<QString> valores(Lectura& l) {
    QStringList v;
    do {
        const std::optional<QString> c = l.cadena();
        if (!c) {
            return std::nullopt;
        }
        v << citarLiteral(*c);
    } while (l.simbolo(','));
    return v.join(QStringLiteral(", "));
}

// "ALL [PRIVILEGES]" or CONNECT, TEMPORARY (TEMP), CREATE separated by commas.
std::optional<QString> privilegios(Lectura& l) {
    if (l.palabra("ALL")) {
        l.palabra("PRIVILEGES");
        return QStringLiteral("ALL");
    }
    QStringList p;
    do {
        if (l.palabra("CONNECT")) {
            p << QStringLiteral("CONNECT");
        } else if (l.palabra("TEMPORARY") || l.palabra("TEMP")) {
            p << QStringLiteral("TEMPORARY");
        } else if (l.palabra("CREATE")) {
            p << QStringLiteral("CREATE");
        } else {
            return std::nullopt;
        }
    } while (l.simbolo(','));
    return p.join(QStringLiteral(", "));
}

// PUBLIC or [GROUP] role, separated by commas.
std::optional<QString> beneficiarios(Lectura& l) {
    QStringList b;
    do {
        if (l.palabra("PUBLIC")) {
            b << QStringLiteral("PUBLIC");
            continue;
        }
        l.palabra("GROUP");
        const std::optional<QString> n = l.nombre();
        if (!n) {
            return std::nullopt;
        }
        b << citarIdentificador(*n);
    } while (l.simbolo(','));
    return b.join(QStringLiteral(", "));
}

// One statement of a property: made again for veliro7, with the database it names.
struct Propiedad {
    QString base;
    QString sentencia; // empty: not of the shape pg_dump gives it
    QString ajuste;    // the setting's name, for one that sets it
};

// "ON DATABASE <name> " and what follows, for GRANT and REVOKE.
std::optional<Propiedad> concesion(Lectura& l, bool concede) {
    const bool opcion = !concede && l.palabra("GRANT") && l.palabra("OPTION") && l.palabra("FOR");
    const std::optional<QString> p = privilegios(l);
    std::optional<QString> base;
    if (!p || !l.palabra("ON") || !l.palabra("DATABASE") || !(base = l.nombre()) ||
        !l.palabra(concede ? "TO" : "FROM")) {
        return std::nullopt;
    }
    const std::optional<QString> b = beneficiarios(l);
    const bool conOpcion = concede && l.palabra("WITH") && l.palabra("GRANT") && l.palabra("OPTION");
    if (!b || !l.alFinal()) {
        return std::nullopt;
    }
    Propiedad r;
    r.base = *base;
    r.sentencia = concede ? QStringLiteral("GRANT ") + *p + QStringLiteral(" ON DATABASE veliro7 TO ") + *b +
                                (conOpcion ? QStringLiteral(" WITH GRANT OPTION") : QString())
                          : QStringLiteral("REVOKE ") + (opcion ? QStringLiteral("GRANT OPTION FOR ") : QString()) +
                                *p + QStringLiteral(" ON DATABASE veliro7 FROM ") + *b;
    return r;
}

// "SET <setting> TO <values>" to the end of the statement.
bool leerAjuste(Lectura& l, Propiedad& r, QString& asignacion) {
    std::optional<QString> n;
    std::optional<QString> v;
    if (!l.palabra("SET") || !(n = l.ajuste()) || !(l.palabra("TO") || l.simbolo('=')) || !(v = valores(l)) ||
        !l.alFinal()) {
        return false;
    }
    r.ajuste = *n;
    asignacion = QStringLiteral(" SET ") + citarIdentificador(*n) + QStringLiteral(" TO ") + *v;
    return true;
}

// The property a statement sets: nullopt when it is none of the database's properties (a SET of the print,
// CREATE DATABASE, its owner); a Propiedad without sentencia when it is one but not of the shape pg_dump gives.
std::optional<Propiedad> propiedadDe(const SentenciaScript& s, bool latin1) {
    Lectura l(s.tokens, latin1);
    Propiedad r;
    if (l.palabra("COMMENT")) {
        std::optional<QString> base, valor;
        if (!l.palabra("ON") || !l.palabra("DATABASE")) {
            return std::nullopt;
        }
        base = l.nombre();
        const bool nulo = l.palabra("IS") && l.palabra("NULL");
        if (!nulo) {
            valor = l.cadena();
        }
        if (base && (nulo || valor) && l.alFinal()) {
            r.base = *base;
            r.sentencia = QStringLiteral("COMMENT ON DATABASE veliro7 IS ") +
                          (nulo ? QStringLiteral("NULL") : citarLiteral(*valor));
        }
        return r;
    }
    if (l.es(0, "GRANT") || l.es(0, "REVOKE")) {
        const bool concede = l.palabra("GRANT");
        l.palabra("REVOKE");
        const bool deLaBase = std::any_of(s.tokens.begin(), s.tokens.end(), [](const TokenSql& t) {
            return t.tipo == TokenSql::Tipo::Palabra && t.texto.compare("DATABASE", Qt::CaseInsensitive) == 0;
        });
        if (!deLaBase) {
            return std::nullopt;
        }
        return concesion(l, concede).value_or(r);
    }
    if (!l.palabra("ALTER")) {
        return std::nullopt;
    }
    QString asignacion;
    if (l.palabra("DATABASE")) {
        const std::optional<QString> base = l.nombre();
        if (!base || !l.es(0, "SET") || l.es(1, "TABLESPACE")) {
            return std::nullopt; // its owner, connection limit, template flag: not what a restore gives back
        }
        if (leerAjuste(l, r, asignacion)) {
            r.base = *base;
            r.sentencia = QStringLiteral("ALTER DATABASE veliro7") + asignacion;
        }
        return r;
    }
    std::optional<QString> rol, base;
    if (!l.palabra("ROLE") && !l.palabra("USER")) {
        return std::nullopt;
    }
    if (!(rol = l.nombre()) || !l.palabra("IN")) {
        return std::nullopt; // a role's own setting is not the database's
    }
    if (l.palabra("DATABASE") && (base = l.nombre()) && leerAjuste(l, r, asignacion)) {
        r.base = *base;
        r.sentencia = QStringLiteral("ALTER ROLE ") + citarIdentificador(*rol) +
                      QStringLiteral(" IN DATABASE veliro7") + asignacion;
    }
    return r;
}

} // namespace

PropiedadesBase leerPropiedadesBase(const QByteArray& salidaPgRestore) {
    PropiedadesBase p;
    bool latin1 = false;
    struct Leida {
        Propiedad propiedad;
        QString texto;
    };
    QVector<Leida> leidas;
    const ScriptAjeno lectura = leerSalidaPgRestore(salidaPgRestore, [&](const SentenciaScript& s) {
        Lectura l(s.tokens, latin1);
        if (l.palabra("SET") && l.palabra("client_encoding") && (l.palabra("TO") || l.simbolo('='))) {
            const std::optional<QString> codificacion = l.cadena();
            latin1 = codificacion && codificacion->compare(QStringLiteral("LATIN1"), Qt::CaseInsensitive) == 0;
        } else if (Lectura c(s.tokens, latin1); c.palabra("CREATE") && c.palabra("DATABASE") && p.base.isEmpty()) {
            p.registradas = true;
            p.base = c.nombre().value_or(QString());
        } else if (const std::optional<Propiedad> r = propiedadDe(s, latin1)) {
            leidas.push_back({*r, textoDe(s)});
        }
        return RevisionSentencia{RevisionSentencia::Accion::Omitir, QString(), 0};
    });
    if (!lectura.ok()) {
        p.error = lectura.motivo;
        return p;
    }
    for (const Leida& l : leidas) {
        if (l.propiedad.sentencia.isEmpty()) {
            p.noTomadas << l.texto + QStringLiteral(" (no tiene la forma que le da pg_dump)");
        } else if (l.propiedad.base != p.base) {
            p.noTomadas << l.texto + QStringLiteral(" (no es de la base de datos del respaldo)");
        } else if (l.propiedad.ajuste.compare(QStringLiteral("timezone"), Qt::CaseInsensitive) == 0 ||
                   l.propiedad.ajuste.compare(kAjusteMarcaRestauracion, Qt::CaseInsensitive) == 0) {
            // The zone is the one this restore settled; the mark of a restore is this server's own.
            continue;
        } else {
            p.sentencias << l.propiedad.sentencia;
        }
    }
    return p;
}

namespace restauracion {

namespace {

// What a fresh database has of these properties, as the statements that give veliro7 back to it: no comment,
// no setting (but the zone, which this restore settles, and the restore's own mark), no role's setting in it,
// and the built-in grants.
const QString kComoNueva = QStringLiteral(
    "WITH b AS (SELECT oid, datacl, datdba FROM pg_database WHERE datname = current_database()) "
    "SELECT s FROM ("
    "SELECT 1 AS k, '' AS n, 'COMMENT ON DATABASE veliro7 IS NULL' AS s "
    "UNION ALL SELECT 2, x.nombre, 'ALTER DATABASE veliro7 RESET ' || quote_ident(x.nombre) FROM (SELECT "
    "split_part(unnest(setconfig), '=', 1) AS nombre FROM pg_db_role_setting, b WHERE setdatabase = b.oid AND "
    "setrole = 0) x WHERE lower(x.nombre) NOT IN ('timezone', lower(%1)) "
    "UNION ALL SELECT 3, r.rolname, 'ALTER ROLE ' || quote_ident(r.rolname) || ' IN DATABASE veliro7 RESET ALL' "
    "FROM pg_db_role_setting s JOIN pg_roles r ON r.oid = s.setrole, b WHERE s.setdatabase = b.oid "
    "UNION ALL SELECT 4, '', 'REVOKE ALL ON DATABASE veliro7 FROM ' || string_agg(DISTINCT CASE WHEN a.grantee = 0 "
    "THEN 'PUBLIC' ELSE quote_ident(pg_get_userbyid(a.grantee)) END, ', ') FROM b, aclexplode(b.datacl) a "
    "HAVING count(*) > 0 "
    "UNION ALL SELECT 5, a.grantee::text, 'GRANT ' || string_agg(a.privilege_type, ', ') || ' ON DATABASE veliro7 TO "
    "' || CASE WHEN a.grantee = 0 THEN 'PUBLIC' ELSE quote_ident(pg_get_userbyid(a.grantee)) END FROM b, "
    "aclexplode(acldefault('d', b.datdba)) a WHERE b.datacl IS NOT NULL GROUP BY a.grantee"
    ") t ORDER BY k, n");

struct PropiedadesAplicadas {
    QStringList rechazadas; // each statement the server refused, with its reason
    QString fallo;          // why none was applied
};

// In one transaction: veliro7's properties as a fresh database has them, then each of the archive's in a
// savepoint of its own, so that one the server refuses (a role the archive's roles did not make, a setting
// this server does not know) costs only itself.
PropiedadesAplicadas aplicarPropiedadesBase(const QStringList& sentencias) {
    PropiedadesAplicadas r;
    auto con = sesion().ConexionPrincipal;
    if (!con || !con->isOpen()) {
        r.fallo = QStringLiteral("No se pudo establecer conexión con el servidor");
        return r;
    }
    db::Transaccion t(con);
    db::DbError e;
    SentenciasEnTransaccion x(t, e);
    bool ok = t.begin(e) && x.ejecutarLasDe(kComoNueva.arg(citarLiteral(kAjusteMarcaRestauracion)));
    for (int i = 0; ok && i < sentencias.size(); ++i) {
        ok = x.ejecutar(QStringLiteral("SAVEPOINT propiedad"));
        if (ok && !x.ejecutar(sentencias[i])) {
            r.rechazadas << sentencias[i] + QStringLiteral(": ") + err::detalleDelServidor(e.description);
            ok = !e.isLostConnection() && x.ejecutar(QStringLiteral("ROLLBACK TO SAVEPOINT propiedad"));
        }
        ok = ok && x.ejecutar(QStringLiteral("RELEASE SAVEPOINT propiedad"));
    }
    if (!ok || !t.commit(e)) {
        t.rollback();
        r.rechazadas.clear();
        r.fallo = err::textoParaUsuario(QStringLiteral("No se aplicaron las propiedades de la base de datos."),
                                        e.description);
    }
    return r;
}

} // namespace

void aplicarPropiedades(Corrida& c, const ArchivoVerificado& v) {
    const QString paso = QStringLiteral("Propiedades de la base de datos");
    const PropiedadesBase& p = v.propiedades;
    if (!c.pendiente(paso)) {
        return;
    }
    if (!p.error.isEmpty()) {
        c.anotar(paso, {QStringLiteral("no se pudieron leer del respaldo: ") + p.error});
        return;
    }
    if (!p.registradas) {
        // A dump of pg_dump before 11 does not record its database: the database's properties stay as they are.
        c.registrar(QStringLiteral("--- el respaldo no guarda las propiedades de la base de datos\n"));
        return;
    }
    c.paso(-1, QStringLiteral("Aplicando las propiedades de la base de datos del respaldo..."));
    const PropiedadesAplicadas a = events::esperar([&] { return aplicarPropiedadesBase(p.sentencias); });
    if (!a.fallo.isEmpty()) {
        c.anotar(paso, {a.fallo});
        return;
    }
    c.propiedadesRechazadas = a.rechazadas + p.noTomadas;
}

} // namespace restauracion

} // namespace v7
