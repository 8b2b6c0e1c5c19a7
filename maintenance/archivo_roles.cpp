#include "maintenance/archivo_roles.h"

#include "core/analistas.h"
#include "core/errores.h"
#include "core/psql_ajeno.h"
#include "core/sqlutil.h"
#include "core/verificador_scram.h"
#include "maintenance/respaldo.h"
#include "platform/db.h"

#include <QHash>
#include <QMultiHash>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace v7 {

namespace {

using err::kCrLf;

// One token of a statement as the kit's reader separates them: a word, a quoted name (unquoted), a string
// constant (its value), a number, or one other character.
struct Token {
    enum Tipo { Palabra, Identificador, Literal, Numero, Signo } tipo = Signo;
    QString texto;
    QString nombre;     // a word or a quoted name as the server takes it (nombreSql)
    bool valido = true; // a string constant whose value the kit reads (not B'', X'', U&'' or a byte escape)
    bool es(const char* palabra) const {
        return tipo == Palabra && texto.compare(QLatin1String(palabra), Qt::CaseInsensitive) == 0;
    }
    bool signo(char c) const { return tipo == Signo && texto == QLatin1Char(c); }
};

// The value of an E'…' string: its escapes undone. nullopt for an escape of a byte above 127, whose character
// depends on the file's encoding.
std::optional<QString> valorConEscapes(const QString& t) {
    QString v;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (c == QLatin1Char('\'') && i + 1 < t.size() && t.at(i + 1) == QLatin1Char('\'')) {
            v += c;
            ++i;
            continue;
        }
        if (c != QLatin1Char('\\') || i + 1 >= t.size()) {
            v += c;
            continue;
        }
        const QChar e = t.at(++i);
        static const QHash<QChar, QChar> simples = {
            {u'b', u'\b'}, {u'f', u'\f'}, {u'n', u'\n'}, {u'r', u'\r'}, {u't', u'\t'}};
        uint codigo = 0;
        int digitos = 0;
        int base = 0;
        int maximo = 0;
        if (simples.contains(e)) {
            v += simples.value(e);
            continue;
        } else if (e == u'x') {
            base = 16;
            maximo = 2;
            ++i;
        } else if (e >= u'0' && e <= u'7') {
            base = 8;
            maximo = 3;
        } else if (e == u'u' || e == u'U') {
            base = 16;
            maximo = e == u'u' ? 4 : 8;
            ++i;
        } else {
            v += e;
            continue;
        }
        for (; digitos < maximo && i < t.size(); ++digitos, ++i) {
            bool ok = false;
            const uint d = QString(t.at(i)).toUInt(&ok, base);
            if (!ok) {
                break;
            }
            codigo = codigo * uint(base) + d;
        }
        --i;
        if (digitos == 0 || (base != 16 && codigo > 0x7f) || (maximo == 2 && codigo > 0x7f) || codigo == 0) {
            return std::nullopt;
        }
        v += QString::fromUcs4(reinterpret_cast<const char32_t*>(&codigo), 1);
    }
    return v;
}

Token token(const TokenSql& k) {
    Token t;
    t.texto = QString::fromUtf8(k.texto);
    t.nombre = QString::fromUtf8(nombreSql(k));
    switch (k.tipo) {
    case TokenSql::Tipo::Palabra:
        t.tipo = Token::Palabra;
        break;
    case TokenSql::Tipo::Citado:
        t.tipo = Token::Identificador;
        break;
    case TokenSql::Tipo::Cadena: {
        t.tipo = Token::Literal;
        std::optional<QString> v;
        if (k.prefijo == 0) {
            v = QString(t.texto).replace(QStringLiteral("''"), QStringLiteral("'"));
        } else if (k.prefijo == 'E') {
            v = valorConEscapes(t.texto);
        } else if (k.prefijo == '$') {
            v = t.texto;
        }
        t.valido = v.has_value();
        t.texto = v.value_or(QString());
        break;
    }
    case TokenSql::Tipo::Numero:
        t.tipo = Token::Numero;
        break;
    default:
        t.tipo = Token::Signo;
        break;
    }
    return t;
}

QVector<Token> tokensDe(const SentenciaScript& s) {
    QVector<Token> t;
    for (const TokenSql& k : s.tokens) {
        t.push_back(token(k));
    }
    return t;
}

// The tokens of one statement (the first of the text).
QVector<Token> tokens(const QString& sentencia) {
    const LecturaSentencias l = leerSentencias(sentencia.toUtf8());
    return l.sentencias.isEmpty() ? QVector<Token>() : tokensDe(l.sentencias.first());
}

// Where the first bare keyword stands from position desde on, outside parentheses; -1 when nowhere.
int buscar(const QVector<Token>& t, const char* palabra, int desde = 0) {
    int nivel = 0;
    for (int i = desde; i < t.size(); ++i) {
        if (t[i].signo('(')) {
            ++nivel;
        } else if (t[i].signo(')')) {
            --nivel;
        } else if (nivel == 0 && t[i].es(palabra)) {
            return i;
        }
    }
    return -1;
}

// A role name at position i (GROUP and USER before it are skipped); empty for PUBLIC and the like.
QString rolEn(const QVector<Token>& t, int& i) {
    if (i < t.size() && (t[i].es("GROUP") || t[i].es("USER")) && i + 1 < t.size() && !t[i + 1].signo(',') &&
        !t[i + 1].signo(';')) {
        ++i;
    }
    if (i >= t.size()) {
        return QString();
    }
    const Token& k = t[i];
    if ((k.tipo != Token::Palabra && k.tipo != Token::Identificador) || k.es("PUBLIC") || k.es("CURRENT_USER") ||
        k.es("SESSION_USER") || k.es("CURRENT_ROLE")) {
        return QString();
    }
    return k.nombre;
}

// The comma-separated role list that begins at position i, up to a word of fin or the end.
void lista(const QVector<Token>& t, int i, std::initializer_list<const char*> fin, QStringList& roles) {
    while (i < t.size()) {
        for (const char* f : fin) {
            if (t[i].es(f)) {
                return;
            }
        }
        const QString r = rolEn(t, i);
        if (!r.isEmpty()) {
            roles << r;
        }
        ++i;
        if (i < t.size() && t[i].signo(',')) {
            ++i;
        } else {
            return;
        }
    }
}

// GRANTED BY name, anywhere after position desde.
void otorgante(const QVector<Token>& t, int desde, QStringList& roles) {
    for (int i = desde; i + 2 < t.size(); ++i) {
        if (t[i].es("GRANTED") && t[i + 1].es("BY")) {
            int j = i + 2;
            const QString r = rolEn(t, j);
            if (!r.isEmpty()) {
                roles << r;
            }
        }
    }
}

// ---------------------------------------------------------------- the statements of a roles file

bool esGrupo(const QString& rol) {
    return kGruposStaff.contains(rol);
}

bool esPredefinido(const QString& rol) {
    return rol.startsWith(QLatin1String("pg_"));
}

// The three groups below v7_super: their members are staff logins that must not reach the server's own rights.
const QStringList kGruposLimitados = {QStringLiteral("v7_admin"), QStringLiteral("v7_usuario1"),
                                      QStringLiteral("v7_usuario2")};

// The attributes of ALTER ROLE … WITH (each also with NO in front).
const QStringList kAtributos = {QStringLiteral("SUPERUSER"), QStringLiteral("INHERIT"), QStringLiteral("CREATEROLE"),
                                QStringLiteral("CREATEDB"),  QStringLiteral("LOGIN"),   QStringLiteral("REPLICATION"),
                                QStringLiteral("BYPASSRLS")};
// Those a staff login of the three lower groups never gets from an archive: each reaches past its group.
const QStringList kAtributosVedados = {QStringLiteral("SUPERUSER"), QStringLiteral("CREATEROLE"),
                                       QStringLiteral("REPLICATION"), QStringLiteral("BYPASSRLS")};
// pg_dumpall's SET header.
const QStringList kAjustesCabecera = {QStringLiteral("default_transaction_read_only"),
                                      QStringLiteral("client_encoding"), QStringLiteral("standard_conforming_strings")};

// A string as the kit writes it: '…', or E'…' when it holds a backslash or a control character (those written
// as escapes, so that the statement stays on one line).
// citarLiteral, with control characters written as escapes too, so that every statement stays on one line.
QString literal(const QString& v) {
    const auto control = [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; };
    if (std::none_of(v.begin(), v.end(), control)) {
        return citarLiteral(v);
    }
    QString e = QStringLiteral("E'");
    for (const QChar c : v) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('\'')) {
            e += QLatin1Char('\\') + QString(c);
        } else if (control(c)) {
            e += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            e += c;
        }
    }
    return e + QLatin1Char('\'');
}

enum class Clase { Cabecera, Crear, Atributos, Ajuste, Comentario, Concesion, Meta };

// One statement of the file, judged.
struct Entrada {
    int linea = 0;
    QString texto; // as the file has it, for the messages
    Clase clase = Clase::Cabecera;
    QString rol;        // the role it makes or changes; a grant's member
    QString concedido;  // a grant: the role granted
    bool admin = false; // a grant WITH ADMIN OPTION
    QStringList atributos;
    QString resto;  // ALTER ROLE … WITH: what follows the attributes; a setting: what follows the role; a SET
    QString motivo; // why it is not sent; empty when it has one of pg_dumpall's shapes
};

// Reads the tokens of one statement in order.
class Cursor {
public:
    explicit Cursor(const QVector<Token>& t) : m_t(t) {}
    bool fin() const { return m_i >= m_t.size(); }
    bool palabra(const char* p) { return avanzarSi(!fin() && m_t[m_i].es(p)); }
    bool signo(char c) { return avanzarSi(!fin() && m_t[m_i].signo(c)); }
    std::optional<QString> nombre() {
        if (fin() || (m_t[m_i].tipo != Token::Palabra && m_t[m_i].tipo != Token::Identificador)) {
            return std::nullopt;
        }
        return m_t[m_i++].nombre;
    }
    // A string constant, as the kit writes it.
    std::optional<QString> cadena(QString* valor = nullptr) {
        if (fin() || m_t[m_i].tipo != Token::Literal || !m_t[m_i].valido) {
            return std::nullopt;
        }
        if (valor != nullptr) {
            *valor = m_t[m_i].texto;
        }
        return literal(m_t[m_i++].texto);
    }
    std::optional<QString> numero() {
        const qsizetype antes = m_i;
        const bool menos = signo('-');
        if (fin() || m_t[m_i].tipo != Token::Numero || m_t[m_i].texto.contains(QLatin1Char('.'))) {
            m_i = antes;
            return std::nullopt;
        }
        return (menos ? QStringLiteral("-") : QString()) + m_t[m_i++].texto;
    }
    // A setting's value as the kit writes it: a string constant, or (as older pg_dumpall wrote search_path and
    // DateStyle) a name, a quoted name or a number.
    std::optional<QString> valor() {
        if (const auto v = cadena()) {
            return v;
        }
        if (!fin() && m_t[m_i].tipo == Token::Identificador) {
            return citarIdentificador(m_t[m_i++].texto);
        }
        if (const auto n = numero()) {
            return n;
        }
        return palabraCualquiera();
    }
    // Any word, as written.
    std::optional<QString> palabraCualquiera() {
        return !fin() && m_t[m_i].tipo == Token::Palabra ? std::optional<QString>(m_t[m_i++].texto) : std::nullopt;
    }

private:
    bool avanzarSi(bool si) {
        m_i += si ? 1 : 0;
        return si;
    }
    const QVector<Token>& m_t;
    qsizetype m_i = 0;
};

const QString kNoEsDePgDumpall = QStringLiteral("no es una de las sentencias que pg_dumpall escribe para los roles");

// ALTER ROLE name WITH <attributes> [CONNECTION LIMIT n] [PASSWORD '…'] [VALID UNTIL '…'], after ALTER ROLE name.
bool leerAtributos(Cursor& c, Entrada& e) {
    QStringList vistos;
    QString limite, clave, vence;
    while (!c.fin()) {
        if (c.palabra("CONNECTION")) {
            const auto n = c.palabra("LIMIT") ? c.numero() : std::nullopt;
            if (!n || !limite.isEmpty()) {
                return false;
            }
            limite = QStringLiteral(" CONNECTION LIMIT ") + *n;
        } else if (c.palabra("PASSWORD")) {
            QString valor;
            if (!clave.isEmpty() || !c.cadena(&valor)) {
                return false;
            }
            // A password in clear (an old or hand-made file) goes as a verifier: no statement carries it.
            clave = QStringLiteral(" PASSWORD ") +
                    literal(valor.isEmpty() || esClaveCifrada(valor) ? valor : verificadorScramNuevo(valor));
        } else if (c.palabra("VALID")) {
            const auto v = c.palabra("UNTIL") ? c.cadena() : std::nullopt;
            if (!v || !vence.isEmpty()) {
                return false;
            }
            vence = QStringLiteral(" VALID UNTIL ") + *v;
        } else {
            const QString w = c.palabraCualquiera().value_or(QString()).toUpper();
            const QString base = w.startsWith(QLatin1String("NO")) ? w.mid(2) : w;
            if (!kAtributos.contains(base) || vistos.contains(base) || !limite.isEmpty() || !clave.isEmpty() ||
                !vence.isEmpty()) {
                return false;
            }
            vistos << base;
            e.atributos << w;
        }
    }
    e.resto = limite + clave + vence;
    return !e.atributos.isEmpty() || !e.resto.isEmpty();
}

// [IN DATABASE db] SET param TO value[, value…] | RESET param | RESET ALL, after ALTER ROLE name.
bool leerAjuste(Cursor& c, Entrada& e) {
    if (c.palabra("IN")) {
        const auto base = c.palabra("DATABASE") ? c.nombre() : std::nullopt;
        if (!base) {
            return false;
        }
        e.resto = QStringLiteral(" IN DATABASE ") + citarIdentificador(*base);
    }
    const bool set = c.palabra("SET");
    if (!set && !c.palabra("RESET")) {
        return false;
    }
    QString parametro;
    if (!set && c.palabra("ALL")) {
        parametro = QStringLiteral("ALL");
    } else {
        for (auto n = c.nombre(); n; n = c.signo('.') ? c.nombre() : std::nullopt) {
            parametro += (parametro.isEmpty() ? QString() : QStringLiteral(".")) + citarIdentificador(*n);
        }
        if (parametro.isEmpty()) {
            return false;
        }
    }
    e.resto += (set ? QStringLiteral(" SET ") : QStringLiteral(" RESET ")) + parametro;
    if (!set) {
        return c.fin();
    }
    if (!c.palabra("TO") && !c.signo('=')) {
        return false;
    }
    QStringList valores;
    do {
        const auto v = c.valor();
        if (!v) {
            return false;
        }
        valores << *v;
    } while (c.signo(','));
    e.resto += QStringLiteral(" TO ") + valores.join(QStringLiteral(", "));
    return c.fin();
}

// GRANT role TO member [WITH ADMIN OPTION] [GRANTED BY grantor], after GRANT.
bool leerConcesion(Cursor& c, Entrada& e) {
    const auto concedido = c.nombre();
    const auto miembro = c.palabra("TO") ? c.nombre() : std::nullopt;
    if (!concedido || !miembro) {
        return false;
    }
    e.concedido = *concedido;
    e.rol = *miembro;
    if (c.palabra("WITH")) {
        if (!c.palabra("ADMIN") || !c.palabra("OPTION")) {
            return false;
        }
        e.admin = true;
    }
    if (c.palabra("GRANTED") && (!c.palabra("BY") || !c.nombre())) {
        return false;
    }
    return c.fin();
}

// SET name = value (pg_dumpall's header), after SET.
bool leerCabecera(Cursor& c, Entrada& e) {
    const auto nombre = c.nombre();
    if (!nombre || !kAjustesCabecera.contains(*nombre) || !(c.signo('=') || c.palabra("TO"))) {
        return false;
    }
    std::optional<QString> valor = c.cadena();
    if (!valor) {
        valor = c.palabraCualquiera();
    }
    e.resto = QStringLiteral("SET ") + *nombre + QStringLiteral(" = ") + valor.value_or(QString());
    return valor && c.fin();
}

// The statement's shape: its clase and what it names; motivo set when it is none of pg_dumpall's.
void leerForma(const QVector<Token>& t, Entrada& e) {
    Cursor c(t);
    bool ok = false;
    if (c.palabra("SET")) {
        e.clase = Clase::Cabecera;
        ok = leerCabecera(c, e);
    } else if (c.palabra("CREATE") && c.palabra("ROLE")) {
        e.clase = Clase::Crear;
        const auto n = c.nombre();
        e.rol = n.value_or(QString());
        ok = n && c.fin();
    } else if (c.palabra("ALTER") && c.palabra("ROLE")) {
        const auto n = c.nombre();
        e.rol = n.value_or(QString());
        e.clase = c.palabra("WITH") ? Clase::Atributos : Clase::Ajuste;
        ok = n && (e.clase == Clase::Atributos ? leerAtributos(c, e) : leerAjuste(c, e));
    } else if (c.palabra("COMMENT") && c.palabra("ON") && c.palabra("ROLE")) {
        e.clase = Clase::Comentario;
        const auto n = c.nombre();
        e.rol = n.value_or(QString());
        ok = n && c.palabra("IS") && (c.cadena() || c.palabra("NULL")) && c.fin();
    } else if (c.palabra("GRANT")) {
        e.clase = Clase::Concesion;
        ok = leerConcesion(c, e);
    }
    if (!ok) {
        e.motivo = kNoEsDePgDumpall;
    }
}

// The statement's text for a message: on one line, its password hidden, at most 120 characters.
QString textoDe(const QByteArray& script, const SentenciaScript& s) {
    QString t = QString::fromUtf8(script.mid(s.inicio, s.fin - s.inicio));
    for (QChar& c : t) {
        if (c.unicode() < 0x20) {
            c = QLatin1Char(' ');
        }
    }
    t = db::redactStatement(t.simplified());
    return t.size() > 120 ? t.left(119) + QStringLiteral("…") : t;
}

// Every statement of the file with its shape; the old pg_dumpall's \connect is no statement of its own.
QVector<Entrada> leerEntradas(const QString& volcado, QString* ilegible = nullptr) {
    const QByteArray script = volcado.toUtf8();
    const LecturaSentencias l = leerSentencias(script);
    if (ilegible != nullptr) {
        *ilegible = l.motivo;
    }
    static const QRegularExpression conexion(QStringLiteral("^\\\\connect(\\s|$)"));
    QVector<Entrada> entradas;
    for (const SentenciaScript& s : l.sentencias) {
        Entrada e;
        e.linea = s.linea;
        e.texto = textoDe(script, s);
        if (s.metaComando != 0 && s.tokens.isEmpty()) {
            if (conexion.match(e.texto).hasMatch()) {
                continue;
            }
            e.clase = Clase::Meta;
            e.motivo = QStringLiteral("es una instrucción de psql");
        } else if (s.metaComando != 0) {
            e.motivo = QStringLiteral("contiene una instrucción de psql en la línea ") + QString::number(s.metaComando);
        } else {
            leerForma(tokensDe(s), e);
        }
        entradas.push_back(e);
    }
    return entradas;
}

// The roles that may not reach past their group: the three lower groups and their members.
QSet<QString> limitados(const QVector<Entrada>& entradas) {
    QSet<QString> l(kGruposLimitados.begin(), kGruposLimitados.end());
    for (const Entrada& e : entradas) {
        if (e.motivo.isEmpty() && e.clase == Clase::Concesion && kGruposLimitados.contains(e.concedido)) {
            l.insert(e.rol);
        }
    }
    return l;
}

// The rules that span statements: one ALTER ROLE … WITH per role, right after its CREATE ROLE; only roles the
// file makes (and the four groups, and a granted pg_* role); a staff login of the three lower groups is given
// nothing beyond its group.
void juzgar(QVector<Entrada>& entradas) {
    QHash<QString, int> creadoEn;
    for (Entrada& e : entradas) {
        if (e.motivo.isEmpty() && e.clase == Clase::Crear) {
            if (esPredefinido(e.rol)) {
                e.motivo = e.rol + QStringLiteral(" es un nombre reservado del servidor");
            } else if (creadoEn.contains(e.rol)) {
                e.motivo = QStringLiteral("el rol ") + e.rol + QStringLiteral(" ya se creó en la línea ") +
                           QString::number(creadoEn.value(e.rol));
            } else {
                creadoEn.insert(e.rol, e.linea);
            }
        }
    }
    auto delArchivo = [&](const QString& rol) { return creadoEn.contains(rol) || esGrupo(rol); };
    QSet<QString> conAtributos;
    const Entrada* anterior = nullptr;
    for (Entrada& e : entradas) {
        const bool trasSuCreacion = anterior != nullptr && anterior->clase == Clase::Crear && anterior->rol == e.rol &&
                                    anterior->motivo.isEmpty();
        anterior = &e;
        if (!e.motivo.isEmpty()) {
            continue;
        }
        if (e.clase == Clase::Atributos && conAtributos.contains(e.rol)) {
            e.motivo = QStringLiteral("es una segunda sentencia de atributos para el rol ") + e.rol;
        } else if (e.clase == Clase::Atributos && !trasSuCreacion && !(esGrupo(e.rol) && !creadoEn.contains(e.rol))) {
            e.motivo = QStringLiteral("no sigue a la sentencia CREATE ROLE del rol ") + e.rol;
        } else if (e.clase == Clase::Concesion && esGrupo(e.rol)) {
            e.motivo = QStringLiteral("un grupo del sistema no se hace miembro de otro rol");
        } else if (e.clase != Clase::Cabecera && e.clase != Clase::Crear && !delArchivo(e.rol)) {
            e.motivo = QStringLiteral("el archivo no crea el rol ") + e.rol;
        } else if (e.clase == Clase::Concesion && !delArchivo(e.concedido) && !esPredefinido(e.concedido)) {
            e.motivo = QStringLiteral("el archivo no crea el rol ") + e.concedido;
        }
        if (e.motivo.isEmpty() && e.clase == Clase::Atributos) {
            conAtributos.insert(e.rol);
        }
    }
    // A member of a lower group gets that group and no other role: v7_super, a server role or any other
    // would give it what its group does not.
    const QSet<QString> staff = limitados(entradas);
    for (Entrada& e : entradas) {
        if (e.motivo.isEmpty() && e.clase == Clase::Concesion && staff.contains(e.rol) &&
            !kGruposLimitados.contains(e.concedido)) {
            e.motivo = QStringLiteral("un usuario analista de los grupos Administrador, Nivel1 y Nivel2 no recibe del "
                                      "respaldo el rol ") +
                       e.concedido;
        }
    }
}

// The roles to make: those the server lacks among the groups, their members (the staff), the roles the dump
// names, and in turn the roles these are members of.
QSet<QString> rolesACrear(const QVector<Entrada>& entradas, const QSet<QString>& protegidos,
                          const QSet<QString>& existentes, const QSet<QString>& necesarios) {
    QSet<QString> definidos;
    QMultiHash<QString, QString> miembroDe; // member -> granted role
    for (const Entrada& e : entradas) {
        if (e.motivo.isEmpty() && e.clase == Clase::Crear) {
            definidos.insert(e.rol);
        } else if (e.motivo.isEmpty() && e.clase == Clase::Concesion) {
            miembroDe.insert(e.rol, e.concedido);
        }
    }
    auto faltante = [&](const QString& rol) {
        return definidos.contains(rol) && !existentes.contains(rol) && !protegidos.contains(rol) && !esPredefinido(rol);
    };
    QSet<QString> creados;
    QStringList pendientes(kGruposStaff);
    for (auto it = miembroDe.cbegin(); it != miembroDe.cend(); ++it) {
        if (esGrupo(it.value())) {
            pendientes << it.key();
        }
    }
    pendientes += QStringList(necesarios.begin(), necesarios.end());
    while (!pendientes.isEmpty()) {
        const QString rol = pendientes.takeFirst();
        if (creados.contains(rol) || !faltante(rol)) {
            continue;
        }
        creados.insert(rol);
        pendientes += miembroDe.values(rol);
    }
    return creados;
}

// ALTER ROLE … WITH as sent: a staff login of the lower groups without what reaches past its group.
QString atributosDe(const Entrada& e, bool limitado, RolesFiltrados& d) {
    QStringList partes{QStringLiteral("ALTER ROLE ") + citarIdentificador(e.rol) + QStringLiteral(" WITH")};
    QStringList quitados;
    for (const QString& a : e.atributos) {
        const bool vedado = limitado && kAtributosVedados.contains(a);
        partes << (vedado ? QStringLiteral("NO") + a : a);
        if (vedado) {
            quitados << a;
        }
    }
    if (!quitados.isEmpty()) {
        d.quitados << e.rol + QStringLiteral(": ") + quitados.join(QStringLiteral(", "));
    }
    // v7_super is the group of superusers: only as a login is it worth a word.
    if (partes.contains(QStringLiteral("SUPERUSER")) &&
        (e.rol != QLatin1String("v7_super") || partes.contains(QStringLiteral("LOGIN")))) {
        d.superusuarios << e.rol;
    }
    return partes.join(QLatin1Char(' ')) + e.resto;
}

QString concesionDe(const Entrada& e, bool limitado, RolesFiltrados& d) {
    QString t =
        QStringLiteral("GRANT ") + citarIdentificador(e.concedido) + QStringLiteral(" TO ") + citarIdentificador(e.rol);
    if (e.admin && limitado) {
        d.quitados << e.rol + QStringLiteral(": ADMIN OPTION del grupo ") + e.concedido;
    } else if (e.admin) {
        t += QStringLiteral(" WITH ADMIN OPTION");
    }
    if (e.concedido == QLatin1String("v7_super")) {
        d.superusuarios << e.rol; // SET ROLE v7_super makes it a superuser in all but name
    }
    return t;
}

QString rechazo(const Entrada& e) {
    return QStringLiteral("Línea ") + QString::number(e.linea) + QStringLiteral(": ") + e.texto + kCrLf +
           QStringLiteral("     No se ejecutó: ") + e.motivo + QLatin1Char('.');
}

} // namespace

QString nombreDeIdentificador(const QString& identificador) {
    if (identificador.size() >= 2 && identificador.startsWith(QLatin1Char('"')) &&
        identificador.endsWith(QLatin1Char('"'))) {
        return identificador.mid(1, identificador.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    }
    return identificador;
}

QString filtrarRoles(const QString& volcadoRoles, const QSet<QString>& protegidos, const QSet<QString>& existentes,
                     const QSet<QString>& necesarios, RolesFiltrados* detalle) {
    QVector<Entrada> entradas = leerEntradas(volcadoRoles);
    juzgar(entradas);
    const QSet<QString> creados = rolesACrear(entradas, protegidos, existentes, necesarios);
    const QSet<QString> staff = limitados(entradas);
    auto alterable = [&](const QString& rol) {
        return creados.contains(rol) || (esGrupo(rol) && existentes.contains(rol) && !protegidos.contains(rol));
    };
    auto concedible = [&](const QString& rol) {
        return existentes.contains(rol) || creados.contains(rol) || esPredefinido(rol);
    };
    RolesFiltrados d;
    QStringList salida;
    for (const Entrada& e : entradas) {
        QString sentencia;
        if (!e.motivo.isEmpty()) {
            d.rechazadas << rechazo(e);
        } else if (e.clase == Clase::Cabecera) {
            sentencia = e.resto;
        } else if (e.clase == Clase::Crear && creados.contains(e.rol)) {
            sentencia = QStringLiteral("CREATE ROLE ") + citarIdentificador(e.rol);
            d.creados << e.rol;
        } else if (e.clase == Clase::Crear && !esGrupo(e.rol)) {
            (existentes.contains(e.rol) || protegidos.contains(e.rol) ? d.omitidos : d.sinUso) << e.rol;
        } else if (e.clase == Clase::Atributos && alterable(e.rol)) {
            sentencia = atributosDe(e, staff.contains(e.rol), d);
        } else if (e.clase == Clase::Ajuste && alterable(e.rol)) {
            sentencia = QStringLiteral("ALTER ROLE ") + citarIdentificador(e.rol) + e.resto;
        } else if (e.clase == Clase::Concesion && creados.contains(e.rol) && concedible(e.concedido)) {
            sentencia = concesionDe(e, staff.contains(e.rol), d);
        }
        if (!sentencia.isEmpty()) {
            salida << sentencia + QLatin1Char(';');
            d.lineas << e.linea;
        }
    }
    d.superusuarios.removeDuplicates();
    if (detalle != nullptr) {
        *detalle = d;
    }
    return salida.isEmpty() ? QString() : salida.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QStringList notasDelArchivoDeRoles(const RolesFiltrados& d, bool hechos) {
    const QString vineta = kCrLf + QStringLiteral("   - ");
    QStringList notas;
    if (!d.rechazadas.isEmpty()) {
        notas << QStringLiteral("Estas líneas del archivo de usuarios del respaldo (") + kMiembroRoles +
                     QStringLiteral(") no se ejecutaron:") + vineta + d.rechazadas.join(vineta);
    }
    if (!hechos) {
        return notas;
    }
    if (!d.quitados.isEmpty()) {
        notas << QStringLiteral("A estos usuarios analistas de los grupos Administrador, Nivel1 y Nivel2 no se les "
                                "dio lo que el archivo de usuarios del respaldo les daba más allá de su grupo:") +
                     vineta + d.quitados.join(vineta);
    }
    if (!d.superusuarios.isEmpty()) {
        notas << QStringLiteral("Roles del respaldo creados como superusuario: ") +
                     d.superusuarios.join(QStringLiteral(", ")) + QLatin1Char('.');
    }
    if (!d.sinUso.isEmpty()) {
        notas << QStringLiteral("Estos roles del archivo de usuarios del respaldo no se crearon en este servidor, "
                                "porque no tienen objetos ni permisos en veliro7: ") +
                     d.sinUso.join(QStringLiteral(", ")) + QLatin1Char('.');
    }
    return notas;
}

QString archivoDeRolesIlegible(const QString& volcadoRoles) {
    QString motivo;
    (void)leerEntradas(volcadoRoles, &motivo);
    return motivo;
}

QVector<StaffEsperado> staffDelArchivo(const QString& volcadoRoles) {
    QVector<Entrada> entradas = leerEntradas(volcadoRoles);
    juzgar(entradas);
    QVector<StaffEsperado> staff;
    QHash<QString, bool> login;
    for (const Entrada& e : entradas) {
        if (!e.motivo.isEmpty()) {
            continue;
        }
        if (e.clase == Clase::Atributos) {
            login[e.rol] = e.atributos.contains(QStringLiteral("LOGIN"));
        } else if (e.clase == Clase::Concesion && esGrupo(e.concedido)) {
            staff.push_back({e.rol, e.concedido, false});
        }
    }
    for (StaffEsperado& e : staff) {
        e.login = login.value(e.rol, false);
    }
    return staff;
}

QStringList rolesDeSentencia(const QString& sentencia) {
    const QVector<Token> t = tokens(sentencia);
    QStringList roles;
    if (t.isEmpty()) {
        return roles;
    }
    if (t[0].es("SET") && t.size() >= 4 && t[1].es("SESSION") && t[2].es("AUTHORIZATION")) {
        int i = 3;
        const QString r = t[i].tipo == Token::Literal ? t[i].texto : rolEn(t, i);
        if (!r.isEmpty() && !t[3].es("DEFAULT")) {
            roles << r;
        }
        return roles;
    }
    int desde = 0;
    if (t[0].es("ALTER") && t.size() > 2 && t[1].es("DEFAULT") && t[2].es("PRIVILEGES")) {
        for (int i = 3; i + 1 < t.size(); ++i) {
            if (t[i].es("FOR") && (t[i + 1].es("ROLE") || t[i + 1].es("USER"))) {
                lista(t, i + 2, {"IN", "GRANT", "REVOKE"}, roles);
                break;
            }
        }
        const int g = buscar(t, "GRANT", 3);
        const int r = buscar(t, "REVOKE", 3);
        desde = g >= 0 ? g : r;
        if (desde < 0) {
            return roles;
        }
    }
    if (t[desde].es("GRANT")) {
        const int on = buscar(t, "ON", desde);
        const int to = buscar(t, "TO", on >= 0 ? on : desde);
        if (to >= 0) {
            lista(t, to + 1, {"WITH", "GRANTED"}, roles);
            otorgante(t, to, roles);
        }
    } else if (t[desde].es("REVOKE")) {
        const int on = buscar(t, "ON", desde);
        const int from = buscar(t, "FROM", on >= 0 ? on : desde);
        if (from >= 0) {
            lista(t, from + 1, {"GRANTED", "CASCADE", "RESTRICT"}, roles);
            otorgante(t, from, roles);
        }
    } else if (t[0].es("CREATE") && t.size() > 1 && t[1].es("POLICY")) {
        const int on = buscar(t, "ON", 2);
        const int to = on >= 0 ? buscar(t, "TO", on) : -1;
        if (to >= 0) {
            lista(t, to + 1, {"USING", "WITH"}, roles);
        }
    }
    return roles;
}

} // namespace v7
