/*
 * Takes a collection export from the file the user picks to a staging load and then to messages
 * around the merge. The file is taken as a plain dump or a zip holding one .backup entry, and each
 * of its statements is checked against the forms a dump of the staging tables in schema analisis
 * uses. psql then runs the dump as a short-lived login of its own, and that login is taken apart
 * afterwards. Its creation, its advisory lock and its retirement follow a fixed order, so a
 * clean-up of abandoned logins never takes one whose load is still running. The remaining
 * functions build the queries, statements and Spanish messages for the checks before and after the
 * merge, and pick the merge script.
 */
#include "collection/importacion.h"

#include "collection/exportacion.h"
#include "core/cifrado.h"
#include "core/consultas.h"
#include "core/errores.h"
#include "core/session.h"
#include "core/sqlutil.h"
#include "core/verificador_scram.h"
#include "platform/archivo_seguro.h"
#include "platform/events.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "resources/recursos.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <unistd.h>
#include <zip.h>

namespace v7::acervo {

namespace {

using err::kCrLf;

// How many of psql's error lines a message shows.
constexpr int kMaxLineasError = 12;

// The rows of a query; nullptr with the SQL layer's error text.
RecordsetPtr consulta(const QString& texto, QString& error) {
    sql::Filas f = sql::filas(texto);
    error = f.error;
    return std::move(f.rs);
}

// The first field of the first row; empty when there is no row or it is NULL.
std::optional<QString> primerValor(const QString& texto, QString& error) {
    const sql::Valor v = sql::valor(texto);
    error = v.error;
    if (!v.ok()) {
        return std::nullopt;
    }
    return v.texto();
}

} // namespace

// Concatenates one DROP TABLE IF EXISTS per name in tablasEnOrdenDeCarga order, each ending in a
// semicolon, with no separator. Two tables a and b give "DROP TABLE IF EXISTS a;DROP TABLE IF
// EXISTS b;". A table that is already gone does not make the script fail, and an empty list gives
// an empty string.
QString sentenciaBorrarTablas() {
    QString sql;
    for (const QString& t : tablasEnOrdenDeCarga()) {
        sql += QStringLiteral("DROP TABLE IF EXISTS ") + t + QLatin1Char(';');
    }
    return sql;
}

// to_regclass yields NULL instead of raising an error for a missing relation, so the query returns
// one row of 0 or 1. The result is true when the stamp table exists. nullopt, with error set,
// comes only from primerValor.
std::optional<bool> hayTablasExportacion(QString& error) {
    const auto v =
        primerValor(QStringLiteral("SELECT CASE WHEN to_regclass('analisis.zexporta_aactualizacion') IS NULL "
                                   "THEN 0 ELSE 1 END AS hay"),
                    error);
    if (!v) {
        return std::nullopt;
    }
    return v->toInt() != 0;
}

std::optional<bool> tablasExportacionCompletas(QString& error) {
    // Builds a VALUES list of the quoted export table names and counts those that to_regclass
    // cannot find. For names 'analisis.a' and 'analisis.b' the text is "SELECT count(*) FROM
    // (VALUES ('analisis.a'), ('analisis.b')) AS t(nombre) WHERE ...". The function is true only
    // when that count is 0, that is, when every table exists.
    QString sql = QStringLiteral("SELECT count(*) FROM (VALUES ");
    QStringList valores;
    for (const QString& t : tablasExportacion()) {
        valores << QStringLiteral("(") + citarLiteral(t) + QLatin1Char(')');
    }
    sql += valores.join(QStringLiteral(", ")) + QStringLiteral(") AS t(nombre) WHERE to_regclass(t.nombre) IS NULL");
    const auto v = primerValor(sql, error);
    if (!v) {
        return std::nullopt;
    }
    return v->toInt() == 0;
}

namespace {

// Accepts either zip signature: the local file header that starts an archive with entries, or the
// end-of-central-directory record that an empty archive starts with.
bool pareceZip(const QByteArray& datos) {
    return datos.startsWith("PK\x03\x04") || datos.startsWith("PK\x05\x06");
}

} // namespace

QString textoArchivoNecesario() {
    return QStringLiteral("Elija el archivo de exportación que generó el departamento central para esta biblioteca "
                          "(respB<biblioteca>_<aaaammdd>_<hhmm>.backup) o el archivo .zip del mismo nombre que lo "
                          "contiene.");
}

// Extracts the one .backup entry of a zip held in memory and returns its bytes in datos, or a
// Spanish reason in motivo. The buffer source is created without taking ownership of zip's bytes,
// so zip must outlive z. When opening fails, the source is freed here. Once opened, the archive
// owns the source and each zip_discard frees both. limite bounds the entry both by its stated size
// and by the bytes actually read.
ArchivoImportacion dumpDelZip(const QByteArray& zip, const QString& ruta, qint64 limite) {
    ArchivoImportacion a;
    const QString noEs = QStringLiteral("El archivo ") + ruta +
                         QStringLiteral(" no es un .zip de exportación del acervo: debe contener un solo archivo "
                                        ".backup.") +
                         kCrLf + textoArchivoNecesario();
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* fuente = zip_source_buffer_create(zip.constData(), zip_uint64_t(zip.size()), 0, &ze);
    zip_t* z = fuente != nullptr ? zip_open_from_source(fuente, ZIP_RDONLY, &ze) : nullptr;
    if (z == nullptr) {
        if (fuente != nullptr) {
            zip_source_free(fuente);
        }
        zip_error_fini(&ze);
        a.motivo = QStringLiteral("El archivo ") + ruta + QStringLiteral(" no se puede leer como .zip.") + kCrLf +
                   textoArchivoNecesario();
        return a;
    }
    zip_error_fini(&ze);
    // The export packs one entry, the dump under its own name: nothing is written to disk from here.
    zip_int64_t elegido = -1;
    // Matches names case-insensitively, so "X.BACKUP" counts. A second match sets -2 and stops the
    // loop. No match (-1) and more than one (-2) both fall under elegido < 0 and get the same "not
    // an export zip" reason. Entries "a.backup" and "notas.txt" give elegido 0.
    const zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* nombre = zip_get_name(z, zip_uint64_t(i), 0);
        if (nombre != nullptr && QString::fromUtf8(nombre).endsWith(QStringLiteral(".backup"), Qt::CaseInsensitive)) {
            if (elegido >= 0) {
                elegido = -2;
                break;
            }
            elegido = i;
        }
    }
    if (elegido < 0) {
        zip_discard(z);
        a.motivo = noEs;
        return a;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    // The stated size is checked only when the stat succeeds and reports a size. Otherwise
    // extraction goes ahead and the read loop's own limit stops it. The message shows limite in
    // whole MiB by integer division, so a limit of 512.5 MiB reads as 512 MB.
    if (zip_stat_index(z, zip_uint64_t(elegido), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0 &&
        qint64(st.size) > limite) {
        zip_discard(z);
        a.motivo = QStringLiteral("El archivo de exportación dentro de ") + ruta +
                   QStringLiteral(" es demasiado grande para importarlo (más de ") +
                   QString::number(limite / archivo::kMiB) + QStringLiteral(" MB).");
        return a;
    }
    zip_file_t* f = zip_fopen_index(z, zip_uint64_t(elegido), 0);
    if (f == nullptr) {
        zip_discard(z);
        a.motivo = noEs;
        return a;
    }
    QByteArray datos;
    // Reads in 64 KiB blocks until zip_fread returns 0 at the end of the entry. A negative return
    // is a read or decompression failure.
    char bloque[65536];
    bool fallo = false;
    for (;;) {
        const zip_int64_t leidos = zip_fread(f, bloque, sizeof bloque);
        if (leidos < 0) {
            fallo = true;
            break;
        }
        if (leidos == 0) {
            break;
        }
        // The size the archive states is not trusted.
        if (datos.size() + leidos > limite) {
            fallo = true;
            break;
        }
        datos.append(bloque, qsizetype(leidos));
    }
    // The entry is closed before its archive is discarded, on both the success and the failure
    // path.
    zip_fclose(f);
    zip_discard(z);
    if (fallo) {
        a.motivo = QStringLiteral("No se pudo extraer el archivo de exportación de ") + ruta +
                   QStringLiteral(": el .zip está dañado o excede el tamaño permitido.");
        return a;
    }
    a.datos = std::move(datos);
    return a;
}

namespace {

// Reads ruta through its folder, reached without following a link that someone else could have planted on
// the way (as the report files are read).
archivo::Lectura leerPorCarpeta(const QString& ruta, qint64 limite) {
    // A failure to open the folder is turned into a Lectura with the folder's reason and error
    // number, so callers see a single result type. Otherwise only the bare file name is read
    // inside the opened folder, up to limite bytes.
    const QFileInfo fi(ruta);
    const archivo::Carpeta carpeta = archivo::Carpeta::abrir(fi.absolutePath());
    if (!carpeta.ok()) {
        archivo::Lectura l;
        l.motivo = carpeta.motivo();
        l.numeroError = carpeta.numeroError();
        return l;
    }
    return carpeta.leerRegular(fi.fileName(), limite);
}

} // namespace

// A path that is empty or only whitespace is refused before touching the disk. The file is read up
// to kLimiteArchivoImportacion. Bytes that start with a zip signature go to dumpDelZip with its
// default limit; any other bytes are returned as the dump itself. Nothing here checks that the
// content is an export: esExportacion and prepararExportacion do that.
ArchivoImportacion leerArchivoImportacion(const QString& ruta) {
    ArchivoImportacion a;
    if (ruta.trimmed().isEmpty()) {
        a.motivo = QStringLiteral("No se indicó el archivo de exportación.") + kCrLf + textoArchivoNecesario();
        return a;
    }
    archivo::Lectura l = leerPorCarpeta(ruta, kLimiteArchivoImportacion);
    if (!l.ok()) {
        a.motivo = l.motivo;
        return a;
    }
    if (pareceZip(l.datos)) {
        return dumpDelZip(l.datos, ruta);
    }
    a.datos = std::move(l.datos);
    return a;
}

// fromLatin1 maps each byte to one character, so any bytes convert without failing. Only the first
// 16 MiB are searched. The pattern allows an optional schema prefix, optional double quotes and no
// space before the parenthesis, so both "CREATE TABLE analisis.zexporta_aactualizacion (" and
// "create table \"zexporta_aactualizacion\"(" match.
bool esExportacion(const QByteArray& datos) {
    static const QRegularExpression tabla(
        QStringLiteral("CREATE TABLE\\s+(\\S+\\.)?\"?zexporta_aactualizacion\"?\\s*\\("),
        QRegularExpression::CaseInsensitiveOption);
    // The dump names the stamp's table near its start; the rest is not scanned as text.
    return tabla.match(QString::fromLatin1(datos.left(16 * 1024 * 1024))).hasMatch();
}

// --- The statements of an export file ----------------------------------------------------------------------

namespace {

using Tipo = TokenSql::Tipo;

// The settings a pg_dump sets at the head of a dump (of every version the export may have used).
bool ajusteDelVolcado(const QByteArray& nombre) {
    // Names are lowercased before the lookup, so "Client_Encoding" is accepted. A SET of any name
    // outside this set makes its statement rejected.
    static const QSet<QByteArray> ajustes = {
        "statement_timeout",
        "lock_timeout",
        "idle_in_transaction_session_timeout",
        "transaction_timeout",
        "client_encoding",
        "standard_conforming_strings",
        "check_function_bodies",
        "xmloption",
        "client_min_messages",
        "row_security",
        "default_tablespace",
        "default_table_access_method",
        "default_with_oids",
        "escape_string_warning",
        "default_toast_compression",
        "search_path",
    };
    return ajustes.contains(nombre.toLower());
}

// The words of the server's own column types as pg_dump writes them ("character varying(20)",
// "timestamp without time zone", "double precision").
bool palabraDeTipo(const QByteArray& palabra) {
    // Words are matched one token at a time, so multi-word types pass word by word. "double
    // precision" is double plus precision; "timestamp with time zone" uses timestamp, with, time
    // and zone. Lowercasing makes "INTEGER" match too.
    static const QSet<QByteArray> palabras = {
        "bigint",  "int8",      "integer",     "int",     "int4",    "smallint", "int2",      "numeric",
        "decimal", "real",      "float4",      "float8",  "float",   "double",   "precision", "boolean",
        "bool",    "text",      "character",   "varying", "varchar", "char",     "bpchar",    "date",
        "time",    "timestamp", "timestamptz", "timetz",  "with",    "without",  "zone",      "interval",
        "bytea",   "oid",       "uuid",        "json",    "jsonb",   "xml",      "money",     "inet",
        "cidr",    "macaddr",   "tsvector",    "tsquery", "bit",     "name",
    };
    return palabras.contains(palabra.toLower());
}

// The first schema of a search path's text ("analisis, pg_catalog", "\"$user\", public", "").
QByteArray primerEsquema(const QByteArray& ruta) {
    // Keeps the text up to the first comma and trims it. A name wrapped in double quotes loses its
    // quotes and keeps its case; any other name is lowercased. Examples: "analisis, pg_catalog"
    // gives "analisis", "\"$user\", public" gives "$user", "Analisis" gives "analisis" and ""
    // gives "".
    QByteArray primero = ruta.left(ruta.indexOf(',') < 0 ? ruta.size() : ruta.indexOf(',')).trimmed();
    if (primero.size() >= 2 && primero.startsWith('"') && primero.endsWith('"')) {
        return primero.mid(1, primero.size() - 2);
    }
    return primero.toLower();
}

// Reads the tokens of one statement from start to end.
class Cursor {
public:
    // Holds a reference to the token vector, so the vector must outlive the cursor; reading starts
    // at the first token. Each matching method advances only when it matches, so a failed test
    // leaves the position where the next alternative can try the same token.
    explicit Cursor(const QVector<TokenSql>& t) : m_t(t) {}

    bool alFinal() const { return m_k >= m_t.size(); }
    const TokenSql* actual() const { return alFinal() ? nullptr : &m_t[m_k]; }
    // The line of the token where reading stopped (the last one at the end).
    int linea() const { return m_t.isEmpty() ? 0 : m_t[std::min<qsizetype>(m_k, m_t.size() - 1)].linea; }

    // Matches a Palabra token whose text equals p ignoring case, so palabra("SET") also takes
    // "set".
    bool palabra(const char* p) {
        if (!alFinal() && m_t[m_k].tipo == Tipo::Palabra && m_t[m_k].texto.compare(p, Qt::CaseInsensitive) == 0) {
            ++m_k;
            return true;
        }
        return false;
    }
    // Matches a Simbolo token whose text is exactly the one character c.
    bool simbolo(char c) {
        if (!alFinal() && m_t[m_k].tipo == Tipo::Simbolo && m_t[m_k].texto == QByteArray(1, c)) {
            ++m_k;
            return true;
        }
        return false;
    }
    // Tries the types in the order given against the current token. It returns a pointer into the
    // vector and moves past the token on the first type that fits, or returns nullptr and stays
    // put.
    const TokenSql* tomar(std::initializer_list<Tipo> tipos) {
        if (alFinal()) {
            return nullptr;
        }
        for (Tipo t : tipos) {
            if (m_t[m_k].tipo == t) {
                return &m_t[m_k++];
            }
        }
        return nullptr;
    }
    const TokenSql* nombre() { return tomar({Tipo::Palabra, Tipo::Citado}); }
    // A string constant without escapes or backslashes: what a dump's settings hold.
    const TokenSql* cadenaSimple() {
        const TokenSql* t = actual();
        if (t != nullptr && t->tipo == Tipo::Cadena && t->prefijo == 0 && !t->texto.contains('\\')) {
            ++m_k;
            return t;
        }
        return nullptr;
    }

private:
    // Borrowed, not owned; m_k counts tokens consumed and can reach m_t.size(), which is the end.
    const QVector<TokenSql>& m_t;
    qsizetype m_k = 0;
};

// Checks the statements of a dump one at a time, used through RevisorSentencias. m_esquema carries
// the search path's first schema from one statement to the next. A SET or set_config earlier in
// the file therefore decides which schema the unqualified table names of later CREATE, ALTER and
// COPY statements belong to, so statement order matters.
class RevisorVolcado {
public:
    // Chooses a branch by the first word; any other first word (INSERT, DROP, GRANT…) leaves ok
    // false. A branch counts only if it also consumes the whole statement. "CREATE TABLE
    // analisis.x (a integer) WITH (fillfactor=50)" parses up to WITH, is not at the end and is
    // rejected. A rejection carries the line of the token where reading stopped.
    RevisionSentencia operator()(const SentenciaScript& s) {
        Cursor c(s.tokens);
        bool ok = false;
        RevisionSentencia r;
        if (c.palabra("SET")) {
            ok = ajuste(c);
        } else if (c.palabra("SELECT")) {
            ok = rutaDeBusqueda(c);
        } else if (c.palabra("CREATE")) {
            ok = c.palabra("TABLE") && tabla(c) && columnas(c);
        } else if (c.palabra("ALTER")) {
            // The load's login owns what it makes; the file's owner means nothing on this server.
            ok = c.palabra("TABLE");
            // ONLY is optional, so the result of this call is deliberately ignored.
            c.palabra("ONLY");
            ok = ok && tabla(c) && c.palabra("OWNER") && c.palabra("TO") && c.nombre() != nullptr;
            // Omitir is set whether or not the statement parsed. A malformed ALTER still reaches
            // the rejection below, which overwrites the action with Rechazar.
            r.accion = RevisionSentencia::Accion::Omitir;
        } else if (c.palabra("COPY")) {
            // COPY is accepted only as the statement that opens the data that follows, into a
            // staging table, with an optional column list and FROM STDIN (any case). An example is
            // "COPY analisis.zexporta_bejemplares (no_adqui, idbiblioteca) FROM stdin".
            ok = s.abreDatos && tabla(c) && listaDeColumnas(c) && c.palabra("FROM") && c.palabra("STDIN");
        }
        if (ok && c.alFinal()) {
            return r;
        }
        r.accion = RevisionSentencia::Accion::Rechazar;
        r.que = QStringLiteral("una sentencia que no es de una exportación del acervo");
        r.linea = c.linea();
        return r;
    }

private:
    // SET name = value[, value…] of a dump's own settings.
    bool ajuste(Cursor& c) {
        const TokenSql* nombre = c.tomar({Tipo::Palabra});
        if (nombre == nullptr || !ajusteDelVolcado(nombre->texto) || !(c.simbolo('=') || c.palabra("TO"))) {
            return false;
        }
        QByteArray primero;
        bool primerValor = true;
        do {
            const TokenSql* v = c.cadenaSimple();
            if (v == nullptr) {
                v = c.tomar({Tipo::Palabra, Tipo::Citado, Tipo::Numero});
            }
            if (v == nullptr) {
                return false;
            }
            if (primerValor) {
                primero = v->tipo == Tipo::Cadena ? primerEsquema(v->texto) : nombreSql(*v);
                primerValor = false;
            }
        } while (c.simbolo(','));
        if (nombre->texto.compare("search_path", Qt::CaseInsensitive) == 0) {
            m_esquema = primero;
        }
        return true;
    }

    // SELECT pg_catalog.set_config('search_path', '…', false)
    bool rutaDeBusqueda(Cursor& c) {
        if (!(c.palabra("pg_catalog") && c.simbolo('.') && c.palabra("set_config") && c.simbolo('('))) {
            return false;
        }
        const TokenSql* nombre = c.cadenaSimple();
        if (nombre == nullptr || nombre->texto != "search_path" || !c.simbolo(',')) {
            return false;
        }
        const TokenSql* valor = c.cadenaSimple();
        if (valor == nullptr || !c.simbolo(',') || !c.palabra("false") || !c.simbolo(')')) {
            return false;
        }
        m_esquema = primerEsquema(valor->texto);
        return true;
    }

    // One of the staging tables, in schema analisis.
    bool tabla(Cursor& c) {
        const TokenSql* primero = c.nombre();
        if (primero == nullptr) {
            return false;
        }
        QByteArray esquema = m_esquema;
        QByteArray nombre = nombreSql(*primero);
        if (c.simbolo('.')) {
            const TokenSql* segundo = c.nombre();
            if (segundo == nullptr) {
                return false;
            }
            esquema = nombre;
            nombre = nombreSql(*segundo);
        }
        return esquema == "analisis" &&
               tablasExportacion().contains(QStringLiteral("analisis.") + QString::fromUtf8(nombre));
    }

    // ( name type [COLLATE name] [NOT NULL | NULL], … )
    static bool columnas(Cursor& c) {
        if (!c.simbolo('(')) {
            return false;
        }
        if (c.simbolo(')')) {
            return true;
        }
        do {
            if (c.nombre() == nullptr || !tipo(c)) {
                return false;
            }
            if (c.palabra("COLLATE")) {
                // After COLLATE a name must follow. If a "." comes next, a second name must follow
                // it, as in COLLATE pg_catalog."C".
                if (c.nombre() == nullptr || (c.simbolo('.') && c.nombre() == nullptr)) {
                    return false;
                }
            }
            if (c.palabra("NOT")) {
                if (!c.palabra("NULL")) {
                    return false;
                }
            } else {
                c.palabra("NULL");
            }
        } while (c.simbolo(','));
        return c.simbolo(')');
    }

    // A type of the server's own: its words, each perhaps with (n[, m]), then perhaps [] for an array.
    static bool tipo(Cursor& c) {
        bool alguna = false;
        for (;;) {
            const TokenSql* t = c.actual();
            if (t == nullptr) {
                break;
            }
            if (t->tipo == Tipo::Palabra && t->texto.compare("pg_catalog", Qt::CaseInsensitive) == 0) {
                c.nombre();
                if (!c.simbolo('.')) {
                    return false;
                }
                continue;
            }
            if (!((t->tipo == Tipo::Palabra && palabraDeTipo(t->texto)) ||
                  (t->tipo == Tipo::Citado && palabraDeTipo(t->texto)))) {
                break;
            }
            c.nombre();
            alguna = true;
            if (c.simbolo('(')) {
                if (c.tomar({Tipo::Numero}) == nullptr) {
                    return false;
                }
                if (c.simbolo(',') && c.tomar({Tipo::Numero}) == nullptr) {
                    return false;
                }
                if (!c.simbolo(')')) {
                    return false;
                }
            }
        }
        // Array brackets are taken only after at least one type word, with or without a bound:
        // "[]" and "[3]" both pass.
        while (alguna && c.simbolo('[')) {
            c.tomar({Tipo::Numero});
            if (!c.simbolo(']')) {
                return false;
            }
        }
        return alguna;
    }

    // [( name, … )]
    static bool listaDeColumnas(Cursor& c) {
        if (!c.simbolo('(')) {
            return true;
        }
        do {
            if (c.nombre() == nullptr) {
                return false;
            }
        } while (c.simbolo(','));
        return c.simbolo(')');
    }

    QByteArray m_esquema; // the first schema of the search path, as the file sets it
};

} // namespace

// Each call gives a new checker whose m_esquema starts empty, so no schema carries over from an
// earlier file.
RevisorSentencias revisorExportacion() {
    return RevisorVolcado();
}

// Passes the bytes and this file's statement checker to prepararScriptAjeno.
ScriptAjeno prepararExportacion(const QByteArray& datos) {
    return prepararScriptAjeno(datos, revisorExportacion());
}

// There are three outcomes: the reason psql could not start, an empty text on success, or a cause
// plus detail. Statuses 1 to 3 get their own sentence; any other status is reported by number.
// When error lines exist, they feed err::fraseDeErrorSql joined by newlines and are also listed
// after "Detalle:" one per line.
QString ResultadoPsql::detalle() const {
    if (!iniciado) {
        return QStringLiteral("No se pudo ejecutar psql.") + kCrLf + QStringLiteral("Detalle: ") + errorInicio;
    }
    if (ok()) {
        return QString();
    }
    QString causa;
    switch (estado) {
    case 1:
        causa = QStringLiteral("psql no pudo leer el script.");
        break;
    case 2:
        causa = QStringLiteral("psql no se pudo conectar con el servidor o perdió la conexión.");
        break;
    case 3:
        causa = QStringLiteral("El script se detuvo en una sentencia con error y no se aplicó.");
        break;
    default:
        causa = QStringLiteral("psql terminó con el código ") + QString::number(estado) + QLatin1Char('.');
        break;
    }
    const QString frase = errores.isEmpty() ? QString() : err::fraseDeErrorSql(errores.join(QLatin1Char('\n')));
    return causa + (frase.isEmpty() ? QString() : kCrLf + frase) +
           (errores.isEmpty() ? QString() : kCrLf + QStringLiteral("Detalle: ") + errores.join(kCrLf));
}

// Splits psql's output into trimmed lines and drops empty lines and those that quote the statement
// or its data (LINE/LÍNEA, CONTEXT, caret markers), so copied rows do not reach the message. It
// keeps up to 12 lines that begin with a psql or server marker in English or Spanish. It also
// tracks the last five remaining lines and returns those when no marked line exists. "psql:-:40:
// ERROR:  ..." begins with "psql:" and is kept.
QStringList lineasErrorPsql(const QByteArray& salida) {
    const QStringList lineas = QString::fromUtf8(salida).split(QLatin1Char('\n'));
    static const QRegularExpression marcada(
        QStringLiteral("^(psql:|ERROR:|FATAL:|DETAIL:|HINT:|DETALLE:|SUGERENCIA:|pg_dump:)"));
    // Lines that quote the statement or the data it met.
    static const QRegularExpression cita(
        QStringLiteral("(^|:\\s*)(LINE|L[IÍ]NEA|CONTEXT|CONTEXTO|QUERY|STATEMENT|SENTENCIA)\\b|^\\^|^\\s+\\^"));
    QStringList errores;
    QStringList ultimas;
    for (QString l : lineas) {
        l = l.trimmed();
        if (l.isEmpty() || cita.match(l).hasMatch()) {
            continue;
        }
        if (marcada.match(l).hasMatch() && errores.size() < kMaxLineasError) {
            errores << l;
        }
        ultimas << l;
        if (ultimas.size() > 5) {
            ultimas.removeFirst();
        }
    }
    return errores.isEmpty() ? ultimas : errores;
}

namespace {

// Creates salida anew (mode 0600, O_EXCL, no link followed) in a folder of this user's that nobody else may
// change. Empty, else the Spanish reason.
QString crearSalidaPropia(const QString& salida) {
    // The path must be absolute, so nothing lands relative to the current folder. Its folder must
    // open and be private to this user. Any existing entry of that name is removed first, and a
    // nonzero code from that step stops here. Only the creation is needed: the descriptor is
    // closed at once and the runner later gets the path.
    if (!salida.startsWith(QLatin1Char('/'))) {
        return QStringLiteral("No hay una carpeta de trabajo para el archivo de salida \"") + salida +
               QStringLiteral("\"; vuelva a iniciar V7Tools.");
    }
    const QFileInfo fi(salida);
    const archivo::Carpeta carpeta = archivo::Carpeta::abrir(fi.path());
    if (!carpeta.ok()) {
        return carpeta.motivo();
    }
    if (!carpeta.privada()) {
        return QStringLiteral("La carpeta ") + carpeta.ruta() +
               QStringLiteral(" no es una carpeta privada de este usuario; no se escribe en ella la salida de psql.");
    }
    if (const int e = carpeta.borrar(fi.fileName()); e != 0) {
        return archivo::motivoDeError(salida, e);
    }
    const int fd = carpeta.crearNuevo(fi.fileName(), 0600);
    if (fd < 0) {
        return archivo::motivoDeError(salida, errno);
    }
    ::close(fd);
    return QString();
}

} // namespace

// Runs the script in entrada through psql's standard input (-f -). -X skips the startup file, -w
// never prompts for a password, and ON_ERROR_STOP=1 ends the run at the first failing statement.
// Server and port come from the session; user and password come from cuenta when given, otherwise
// from the session. The password travels in PGPASSWORD, not in the arguments. Standard error is
// merged into standard output, which goes to the file salida.
ResultadoPsql ejecutarPsql(const QString& carpetaBin, const QByteArray& entrada, const QString& salida,
                           const CuentaPsql* cuenta) {
    const SessionState& s = sesion();
    const QString usuario = cuenta != nullptr ? cuenta->usuario : s.UsuarioSesion;
    process::Command c;
    c.program = paths::withSlash(carpetaBin) + QStringLiteral("psql");
    c.arguments = {QStringLiteral("-X"), QStringLiteral("-w"),
                   QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                   QStringLiteral("-h"), s.ServidorSesion,
                   QStringLiteral("-p"), QString::number(s.PuertoSesion),
                   QStringLiteral("-U"), usuario,
                   QStringLiteral("-d"), QStringLiteral("veliro7"),
                   QStringLiteral("-f"), QStringLiteral("-")};
    // The scripts are UTF-8 (a dump names its own encoding anyway).
    c.environment = {{QStringLiteral("PGPASSWORD"), cuenta != nullptr ? cuenta->clave : s.ClaveSesion},
                     {QStringLiteral("PGCLIENTENCODING"), QStringLiteral("UTF8")}};
    c.entrada = entrada;
    c.out = process::Sink::File;
    c.outFile = salida;
    c.err = process::Sink::Stdout;

    // When the output file cannot be made, psql is not run; the reason goes in errorInicio.
    ResultadoPsql p;
    // psql's output (the script's errors) goes to a file made anew by this program in a folder nobody else
    // may change; never one that someone put there to read it, never one relative to the current folder.
    if (const QString motivo = crearSalidaPropia(salida); !motivo.isEmpty()) {
        p.errorInicio = motivo;
        return p;
    }
    const process::Result r = process::run(c);

    p.iniciado = r.started;
    p.estado = r.status();
    if (!r.started) {
        p.errorInicio = c.program + QStringLiteral(": ") + r.startError;
        return p;
    }
    // The output is read only after a failure: up to 4 MiB with the UltimaParte option, then
    // filtered by lineasErrorPsql.
    if (!r.ok()) {
        const archivo::Lectura l = archivo::leerRegular(salida, 4 * archivo::kMiB, archivo::SiExcede::UltimaParte);
        p.errores = lineasErrorPsql(l.datos);
    }
    return p;
}

// --- The load's own login --------------------------------------------------------------------------------

namespace {

// Draws n characters from 36 lowercase letters and digits with the system generator. sizeof minus
// 1 leaves out the terminating NUL, so bounded(36) picks an index from 0 to 35. Lowercase only, so
// the name stays the same whether or not it is quoted.
QString letrasAlAzar(int n) {
    static const char kAlfabeto[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString t;
    for (int i = 0; i < n; ++i) {
        t += QLatin1Char(kAlfabeto[QRandomGenerator::system()->bounded(int(sizeof kAlfabeto - 1))]);
    }
    return t;
}

// A statement of the load's login on the shared connection, off the windows' thread; the layer's error
// text when it fails.
QString ejecutarAparte(const QString& sql) {
    // Returns an empty string when the statement succeeds.
    return events::esperar([&] { return sql::ejecutar(sql).error; });
}

// The reference the server's own options are told by: a plain table of schema analisis, made by this session
// inside the check's transaction and rolled back there, with one column of each type and collation of the
// server's own that the login's tables use. What the server gives such a column or table by itself (a key
// a release stamps on every column it makes) is not the login's doing, whatever the release; any other
// option key is. The column list for the CREATE TABLE, from the catalogue (format_type and quoted names).
QString sqlColumnasReferencia(const QString& rol) {
    // As an example, if the login's tables use integer and character varying(20) COLLATE "C", the
    // result is "c1 character varying(20) COLLATE pg_catalog.\"C\", c2 integer". Rows are numbered
    // by the sorted type text and then the collation, and a column without a collation adds
    // nothing after its type. When the login owns no tables, coalesce gives '' and the reference
    // table is made with no columns.
    return QStringLiteral(
               "SELECT coalesce(string_agg('c' || n || ' ' || tipo || cotejo, ', ' ORDER BY n), '') FROM (SELECT "
               "row_number() OVER (ORDER BY tipo, cotejo) AS n, tipo, cotejo FROM (SELECT DISTINCT "
               "format_type(a.atttypid, a.atttypmod) AS tipo, CASE WHEN a.attcollation = 0 THEN '' ELSE ' COLLATE "
               "pg_catalog.' || quote_ident(l.collname) END AS cotejo FROM pg_class c JOIN pg_attribute a ON "
               "a.attrelid = c.oid JOIN pg_type t ON t.oid = a.atttypid LEFT JOIN pg_collation l ON l.oid = "
               "a.attcollation WHERE c.relowner = to_regrole(%1) AND c.relnamespace = 'analisis'::regnamespace AND "
               "c.relkind = 'r' AND a.attnum > 0 AND NOT a.attisdropped AND t.typnamespace = "
               "'pg_catalog'::regnamespace AND (a.attcollation = 0 OR l.collnamespace = "
               "'pg_catalog'::regnamespace)) d) r")
        .arg(citarLiteral(rol));
}

// True when the options array nuevas holds a key that the array propias (the reference's) does not.
QString opcionesDeMas(const QString& nuevas, const QString& propias) {
    // Compares keys only, the text before "=", so a different value for a key the reference also
    // has does not count. Nuevas {fillfactor=50} against propias NULL is true, since unnest(NULL)
    // yields no rows; nuevas NULL is always false.
    return QStringLiteral("EXISTS (SELECT 1 FROM unnest(%1) o WHERE split_part(o, '=', 1) NOT IN (SELECT "
                          "split_part(p, '=', 1) FROM unnest(%2) p))")
        .arg(nuevas, propias);
}

// What the login owns in this database (or among the shared objects) besides plain staging tables, each
// table named with what it carries that a load does not make: grants beyond its owner's default, options
// beyond those the server gives the reference table referencia and its columns.
QString sqlAjenos(const QString& rol, const QString& referencia) {
    QStringList nombres;
    for (const QString& t : tablasExportacion()) {
        nombres << citarLiteral(t.section(QLatin1Char('.'), 1));
    }
    // Each column is paired with the reference column of the same type, type modifier and
    // collation. When no such column exists, the left join gives NULL options and any option of
    // the column counts as extra.
    const QString columnas =
        QStringLiteral("EXISTS (SELECT 1 FROM pg_attribute a LEFT JOIN pg_attribute ra ON ra.attrelid = ref.oid AND "
                       "ra.attnum > 0 AND ra.atttypid = a.atttypid AND ra.atttypmod = a.atttypmod AND "
                       "ra.attcollation = a.attcollation WHERE a.attrelid = c.oid AND (") +
        opcionesDeMas(QStringLiteral("a.attoptions"), QStringLiteral("ra.attoptions")) + QStringLiteral(" OR ") +
        opcionesDeMas(QStringLiteral("a.attfdwoptions"), QStringLiteral("ra.attfdwoptions")) + QStringLiteral("))");
    const QString tabla =
        opcionesDeMas(QStringLiteral("c.reloptions"), QStringLiteral("ref.reloptions")) + QStringLiteral(" OR ") +
        opcionesDeMas(QStringLiteral("(SELECT t.reloptions FROM pg_class t WHERE t.oid = c.reltoastrelid)"),
                      QStringLiteral("(SELECT t.reloptions FROM pg_class t WHERE t.oid = ref.reltoastrelid)"));
    return QStringLiteral(
               "WITH ref AS (SELECT oid, reloptions, reltoastrelid FROM pg_class WHERE oid = to_regclass(%3)), "
               "motivos AS (SELECT c.oid, nullif(concat_ws('; ', CASE WHEN c.relacl <> acldefault('r', c.relowner) "
               "THEN 'permisos' END, CASE WHEN EXISTS (SELECT 1 FROM pg_attribute a WHERE a.attrelid = c.oid AND "
               "cardinality(a.attacl) > 0) THEN 'permisos de columna' END, CASE WHEN %4 THEN 'opciones de columna' "
               "END, CASE WHEN %5 THEN 'opciones de tabla' END), '') AS texto FROM pg_class c, ref WHERE c.relowner "
               "= to_regrole(%1)) "
               "SELECT string_agg(pg_describe_object(d.classid, d.objid, d.objsubid) || coalesce(' (' || (SELECT "
               "m.texto FROM motivos m WHERE d.classid = 'pg_class'::regclass AND m.oid = d.objid) || ')', ''), ', ' "
               "ORDER BY d.classid, d.objid) FROM pg_shdepend d WHERE d.refclassid = 'pg_authid'::regclass AND "
               "d.refobjid = to_regrole(%1) AND d.deptype = 'o' AND d.dbid IN (0, (SELECT oid FROM pg_database "
               "WHERE datname = current_database())) AND NOT (d.classid = 'pg_class'::regclass AND EXISTS (SELECT 1 "
               "FROM pg_class c JOIN motivos m ON m.oid = c.oid AND m.texto IS NULL WHERE c.oid = d.objid AND "
               "c.relkind = 'r' AND c.relnamespace = 'analisis'::regnamespace AND c.relname IN (%2) AND NOT "
               "c.relrowsecurity AND NOT c.relforcerowsecurity AND NOT c.relispartition AND c.reloftype = 0 AND "
               "c.relpersistence = 'p' "
               "AND NOT EXISTS (SELECT 1 FROM pg_seclabel l WHERE l.objoid = c.oid AND l.classoid = "
               "'pg_class'::regclass) "
               "AND NOT EXISTS (SELECT 1 FROM pg_attrdef a WHERE a.adrelid = c.oid) "
               "AND NOT EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conrelid = c.oid) "
               "AND NOT EXISTS (SELECT 1 FROM pg_inherits i WHERE i.inhrelid = c.oid OR i.inhparent = c.oid) "
               "AND NOT EXISTS (SELECT 1 FROM pg_policy p WHERE p.polrelid = c.oid) "
               "AND NOT EXISTS (SELECT 1 FROM pg_trigger t WHERE t.tgrelid = c.oid) "
               "AND NOT EXISTS (SELECT 1 FROM pg_rewrite w WHERE w.ev_class = c.oid) "
               "AND NOT EXISTS (SELECT 1 FROM pg_index x WHERE x.indrelid = c.oid) "
               "AND NOT EXISTS (SELECT 1 FROM pg_statistic_ext e WHERE e.stxrelid = c.oid)))")
        .arg(citarLiteral(rol), nombres.join(QStringLiteral(", ")),
             citarLiteral(QStringLiteral("analisis.") + referencia), columnas, tabla);
}

// Ends the login's sessions (psql has ended; anything it left behind must not outlive the login) and waits
// for them to go.
QString cerrarSesiones(const QString& rol) {
    // Each round terminates every backend of the role and counts what is left, both in one call.
    // Termination is not immediate, so it polls every 100 ms until the count is 0 or 10 seconds
    // have passed. A failing query returns the layer's text; the result of the termination
    // statement itself is not looked at.
    const QString quedan = QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename = ") + citarLiteral(rol);
    QDeadlineTimer plazo(10000);
    for (;;) {
        const sql::Valor v = events::esperar([&] {
            (void)sql::ejecutar(
                QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = ") +
                citarLiteral(rol));
            return sql::valor(quedan);
        });
        if (!v.ok()) {
            return v.error;
        }
        if (v.texto().toLongLong() == 0) {
            return QString();
        }
        if (plazo.hasExpired()) {
            return QStringLiteral("Las sesiones de la cuenta ") + rol + QStringLiteral(" no terminaron.");
        }
        events::pause(100);
    }
}

// The advisory lock the loading session holds on its login for the whole load (key: this class and the
// login's oid), so that no clean-up, of this program or of another one, takes a login whose load is running.
constexpr int kClaseCandadoCarga = 0x56374341;

// The lock's second key: the role's oid as a 32-bit integer.
QString claveCandado(const QString& rolLiteral) {
    // Turns the role's oid, an unsigned 32-bit value, into the signed int the two-key advisory
    // lock takes. 16384 stays 16384, while 3000000000 becomes 3000000000 − 4294967296 =
    // −1294967296.
    return QStringLiteral("(SELECT (oid::bigint - CASE WHEN oid::bigint > 2147483647 THEN 4294967296 ELSE 0 "
                          "END)::int FROM pg_roles WHERE rolname = ") +
           rolLiteral + QLatin1Char(')');
}

// What the login owns besides plain staging tables (empty when nothing), read in the open transaction of
// con against the reference table, which is made and rolled back to its savepoint there.
bool leerAjenos(db::Connection& con, const QString& rol, QString& ajeno, db::DbError& e) {
    // The steps run in order: savepoint, read the column list, make the reference table under a
    // 16-character random name, query what the role owns, roll back to the savepoint (which
    // removes the table), release. The table is made by this session's login, not by rol, so it
    // never appears among what rol owns. Any failure returns false with e filled, leaving the
    // transaction to the caller.
    qint64 filas = 0;
    const QString referencia = QStringLiteral("v7_referencia_") + letrasAlAzar(16);
    if (!con.execute(QStringLiteral("SAVEPOINT v7_referencia"), filas, e)) {
        return false;
    }
    // Each query is an aggregate: one row, or a failure.
    auto unaFila = [&e](const RecordsetPtr& rs) {
        if (rs && rs->eof()) {
            e.description = QStringLiteral("La consulta de lo que creó la cuenta temporal no devolvió filas.");
        }
        return rs && !rs->eof();
    };
    const RecordsetPtr columnas = con.query(sqlColumnasReferencia(rol), e);
    if (!unaFila(columnas) || !con.execute(QStringLiteral("CREATE TABLE analisis.") + referencia +
                                               QStringLiteral(" (") + columnas->text(0) + QLatin1Char(')'),
                                           filas, e)) {
        return false;
    }
    const RecordsetPtr ajenos = con.query(sqlAjenos(rol, referencia), e);
    if (!unaFila(ajenos)) {
        return false;
    }
    ajeno = ajenos->text(0);
    return con.execute(QStringLiteral("ROLLBACK TO SAVEPOINT v7_referencia"), filas, e) &&
           con.execute(QStringLiteral("RELEASE SAVEPOINT v7_referencia"), filas, e);
}

// After the load: the login may log in no more, what it made besides plain staging tables is named and
// dropped, the tables go to the session's login and the login is dropped.
QString retirarCuenta(const QString& rol, QString& ajeno) {
    // NOLOGIN comes first so no new session can start, then the remaining sessions are ended. Only
    // then, in one transaction, is ajeno read. When it is empty, REASSIGN OWNED first hands the
    // staging tables to the current user. When it is not empty, nothing is reassigned, and DROP
    // OWNED removes everything the role owns, tables included, before DROP ROLE. ajeno is filled
    // even when a later step fails.
    const QString r = citarIdentificador(rol);
    if (const QString e = ejecutarAparte(QStringLiteral("ALTER ROLE ") + r + QStringLiteral(" NOLOGIN"));
        !e.isEmpty()) {
        return e;
    }
    if (const QString e = cerrarSesiones(rol); !e.isEmpty()) {
        return e;
    }
    return events::esperar([&]() -> QString {
        db::DbError e;
        db::Transaccion tx = sql::transaccion();
        if (!tx.begin(e) || !leerAjenos(tx.connection(), rol, ajeno, e)) {
            return e.description;
        }
        QStringList pasos;
        if (ajeno.isEmpty()) {
            pasos << QStringLiteral("REASSIGN OWNED BY ") + r + QStringLiteral(" TO CURRENT_USER");
        }
        pasos << QStringLiteral("DROP OWNED BY ") + r << QStringLiteral("DROP ROLE ") + r;
        for (const QString& paso : pasos) {
            qint64 filas = 0;
            if (!tx.connection().execute(paso, filas, e)) {
                return e.description;
            }
        }
        return tx.commit(e) ? QString() : e.description;
    });
}

} // namespace

// Runs on a worker thread and waits for it. The backslashes make the underscores literal in LIKE.
// Each candidate is dropped in its own transaction, so one failure does not stop the rest. DROP
// OWNED without REASSIGN also drops the tables those logins left. Failures are joined one per
// line; the result is empty when every drop worked.
QString retirarCuentasAbandonadas() {
    QStringList fallas;
    events::esperarEnHilo([&fallas] {
        // Only the kit's own: its name, its mark and the attributes no staff login has; then no session of it
        // and no loading session holding it.
        const sql::Columna abandonadas = sql::columna(
            QStringLiteral("SELECT r.rolname FROM pg_roles r WHERE r.rolname LIKE 'v7\\_carga\\_%' AND "
                           "shobj_description(r.oid, 'pg_authid') = ") +
            citarLiteral(kMarcaCuentaCarga) +
            QStringLiteral(" AND NOT r.rolinherit AND r.rolconnlimit = 1 AND NOT r.rolsuper AND NOT r.rolcreaterole "
                           "AND NOT r.rolcreatedb AND NOT r.rolreplication AND NOT r.rolbypassrls AND NOT EXISTS "
                           "(SELECT 1 FROM pg_auth_members m WHERE m.member = r.oid OR m.roleid = r.oid) AND NOT "
                           "EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.usename = r.rolname) AND NOT EXISTS "
                           "(SELECT 1 FROM pg_locks l WHERE l.locktype = 'advisory' AND l.classid = ") +
            QString::number(kClaseCandadoCarga) + QStringLiteral(" AND l.objid = r.oid AND l.objsubid = 2)"));
        if (!abandonadas.ok()) {
            fallas << err::textoParaUsuario(
                QStringLiteral("No se pudieron buscar las cuentas temporales de cargas de acervo que no terminaron."),
                abandonadas.error);
            return;
        }
        for (const QString& rol : abandonadas.valores) {
            db::DbError e;
            db::Transaccion tx = sql::transaccion();
            qint64 n = 0;
            if (!tx.begin(e) ||
                !tx.connection().execute(QStringLiteral("DROP OWNED BY ") + citarIdentificador(rol), n, e) ||
                !tx.connection().execute(QStringLiteral("DROP ROLE ") + citarIdentificador(rol), n, e) ||
                !tx.commit(e)) {
                fallas << err::textoParaUsuario(QStringLiteral("No se pudo eliminar la cuenta temporal ") + rol +
                                                    QStringLiteral(" de una carga de acervo que no terminó."),
                                                e.description);
            }
        }
    });
    return fallas.join(kCrLf);
}

// In order: abandoned logins are dropped (their failures go to r.abandonadas without stopping the
// load), then a new name and a 32-character password are drawn. After the server answers SELECT 1,
// the login is created, marked and locked in one transaction. Next come the grants, psql as the
// login, and retirement. Both the psql result and a retirement failure are returned.
ResultadoCarga cargarConCuentaTemporal(const QString& carpetaBin, const QByteArray& entrada, const QString& salida) {
    ResultadoCarga r;
    r.abandonadas = retirarCuentasAbandonadas();

    CuentaPsql cuenta{kPrefijoCuentaCarga + letrasAlAzar(16), letrasAlAzar(32)};
    const QString rol = citarIdentificador(cuenta.usuario);
    // Valid for a day: a login left by a killed program cannot be used after that, and the next load drops it.
    const QString vence = QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::ISODate);
    // The password is given as a SCRAM verifier made here, so the statement holds no plain
    // password. The login has no inheritance, no role or database creation and one connection at
    // most.
    const QString crear = QStringLiteral("CREATE ROLE ") + rol +
                          QStringLiteral(" LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOINHERIT NOREPLICATION "
                                         "NOBYPASSRLS CONNECTION LIMIT 1 PASSWORD ") +
                          citarLiteral(verificadorScramNuevo(cuenta.clave)) + QStringLiteral(" VALID UNTIL ") +
                          citarLiteral(vence);
    const QString noCreada = QStringLiteral("No se pudo preparar la cuenta temporal con la que se carga el archivo.");
    // A server that is gone says so through the layer (which tries to reconnect first).
    if (const QString e = ejecutarAparte(QStringLiteral("SELECT 1")); !e.isEmpty()) {
        r.error = err::textoParaUsuario(noCreada, e);
        return r;
    }
    // Made, marked and held in one transaction: no clean-up ever sees it unmarked or free.
    qint64 candado = 0;
    const QString creada = events::esperar([&]() -> QString {
        db::DbError e;
        db::Transaccion tx = sql::transaccion();
        qint64 n = 0;
        // The statement carries the password's verifier: kept out of the server's log.
        if (!tx.begin(e) || !tx.connection().execute(kFueraDeBitacora, n, e) || !tx.connection().execute(crear, n, e) ||
            !tx.connection().execute(QStringLiteral("COMMENT ON ROLE ") + rol + QStringLiteral(" IS ") +
                                         citarLiteral(kMarcaCuentaCarga),
                                     n, e)) {
            return e.description;
        }
        const QString clave = claveCandado(citarLiteral(cuenta.usuario));
        auto rs =
            tx.connection().query(QStringLiteral("SELECT pg_advisory_lock(") + QString::number(kClaseCandadoCarga) +
                                      QStringLiteral(", ") + clave + QStringLiteral("), ") + clave,
                                  e);
        if (!rs || rs->eof()) {
            return e.description;
        }
        // The lock's key is kept as a number. Once the role is dropped, its oid can no longer be
        // looked up by name, so the unlock needs the value read here.
        candado = rs->text(1).toLongLong();
        return tx.commit(e) ? QString() : e.description;
    });
    if (!creada.isEmpty()) {
        r.error = err::textoParaUsuario(noCreada, creada);
        return r;
    }
    // Declared only after the creation succeeded, so a failed creation never unlocks. Its
    // destructor runs on each return below, after the return value is built, so the lock is held
    // until retirarCuenta has finished. pg_advisory_lock is session-level and outlives the commit
    // above.
    struct Soltar {
        qint64 clave;
        ~Soltar() {
            (void)events::esperar([this] {
                return sql::ejecutar(QStringLiteral("SELECT pg_advisory_unlock(") +
                                     QString::number(kClaseCandadoCarga) + QStringLiteral(", ") +
                                     QString::number(clave) + QLatin1Char(')'));
            });
        }
    } soltar{candado};
    r.cuenta = cuenta.usuario;
    QString ajeno;
    // Gives the login what the dump's statements need: connecting to veliro7, and using and
    // creating in schema analisis. A failed grant still retires the login, and its error is added
    // to the same message.
    for (const QString& permiso : {QStringLiteral("GRANT CONNECT ON DATABASE veliro7 TO ") + rol,
                                   QStringLiteral("GRANT USAGE, CREATE ON SCHEMA analisis TO ") + rol}) {
        if (const QString e = ejecutarAparte(permiso); !e.isEmpty()) {
            r.error = err::textoParaUsuario(noCreada, e);
            if (const QString retiro = retirarCuenta(cuenta.usuario, ajeno); !retiro.isEmpty()) {
                r.error += kCrLf + err::textoParaUsuario(QStringLiteral("No se pudo retirar la cuenta temporal ") +
                                                             cuenta.usuario + QLatin1Char('.'),
                                                         retiro);
            }
            return r;
        }
    }

    // psql runs as the temporary login with its own password; whether it succeeds or not,
    // retirement follows.
    r.psql = ejecutarPsql(carpetaBin, entrada, salida, &cuenta);

    if (const QString e = retirarCuenta(cuenta.usuario, r.ajeno); !e.isEmpty()) {
        r.error = err::textoParaUsuario(QStringLiteral("No se pudo retirar la cuenta temporal ") + cuenta.usuario +
                                            QStringLiteral(" con la que se cargó el archivo."),
                                        e);
    }
    return r;
}

// --- Checks ------------------------------------------------------------------------------------------------

std::optional<qint64> ejemplaresDeOtraBiblioteca(QString& error) {
    // Counts the staging copies with a non-null accession number whose library differs from the
    // BIBLIO_ACTIVA setting in the configuration table.
    const auto v = primerValor(QStringLiteral("SELECT count(no_adqui) AS ejemplares FROM analisis.zexporta_bejemplares "
                                              "WHERE idbiblioteca <> (SELECT valor::bigint FROM "
                                              "config_veliro.configuracion WHERE descripcion='BIBLIO_ACTIVA')"),
                               error);
    if (!v) {
        return std::nullopt;
    }
    return v->toLongLong();
}

std::optional<QString> versionInstalada(QString& error) {
    return primerValor(QStringLiteral("SELECT valor FROM config_veliro.configuracion WHERE descripcion='ACT_ACERVO'"),
                       error);
}

std::optional<QString> versionCargada(QString& error) {
    // Reads the version of the first row of the loaded stamp table.
    return primerValor(QStringLiteral("SELECT version FROM analisis.zexporta_aactualizacion"), error);
}

// Accepts only eight digits of year, month and day, an underscore and four digits of hours and
// minutes, after trimming. Seconds, extra text or an impossible date give nullopt.
std::optional<QDateTime> leerSello(const QString& sello) {
    const QDateTime d = QDateTime::fromString(sello.trimmed(), QStringLiteral("yyyyMMdd_HHmm"));
    if (!d.isValid()) {
        return std::nullopt;
    }
    return d;
}

QString textoFecha(const QDate& fecha) {
    // Mexican Spanish, with abbreviated weekday and month names, as in "ddd d de MMM de yyyy".
    return QLocale(QLocale::Spanish, QLocale::Mexico).toString(fecha, QStringLiteral("ddd d 'de' MMM 'de' yyyy"));
}

// Builds the "not more recent" message without comparing the two stamps; the caller decides when
// to show it. nullopt comes only when either stamp fails leerSello. The first date line is
// indented by 11 spaces.
std::optional<QString> mensajeNoReciente(const QString& instalada, const QString& cargada) {
    const auto a = leerSello(instalada);
    const auto b = leerSello(cargada);
    if (!a || !b) {
        return std::nullopt;
    }
    auto momento = [](const QDateTime& d) {
        return textoFecha(d.date()) + QLatin1Char(' ') + d.toString(QStringLiteral("HH:mm")) + QStringLiteral(" hrs. ");
    };
    return QStringLiteral("La actualización que intenta instalar no es de fecha más reciente que la fecha de la "
                          "última actualización instalada.") +
           kCrLf + kCrLf + QString(11, QLatin1Char(' ')) + QStringLiteral("Fecha de la última actualización: ") +
           momento(*a) + kCrLf + QStringLiteral("Fecha de éste archivo de actualización: ") + momento(*b);
}

// --- Before the merge --------------------------------------------------------------------------------------

std::optional<QString> coleccionesFaltantes(QString& error) {
    // The inner query finds collection ids used by staging copies that have no row in
    // catalogos.colecciones. The outer query then groups those copies' accession numbers per id.
    // Each missing collection adds a "COLECCION:" line, an "EJEMPLARES: [a, b]" line and a blank
    // line. No missing collection gives an empty string, not nullopt.
    RecordsetPtr rs = consulta(
        QStringLiteral("SELECT idcoleccion, string_agg(no_adqui, ', ') AS adqs FROM analisis.zexporta_bejemplares "
                       "WHERE idcoleccion IN ") +
            kCrLf +
            QStringLiteral("(SELECT DISTINCT nc.idcoleccion FROM analisis.zexporta_bejemplares nc LEFT JOIN "
                           "catalogos.colecciones c ON c.idcoleccion = nc.idcoleccion WHERE c.idcoleccion ISNULL) ") +
            kCrLf + QStringLiteral("GROUP BY idcoleccion ORDER BY idcoleccion"),
        error);
    if (!rs) {
        return std::nullopt;
    }
    QString lista;
    for (; !rs->eof(); rs->moveNext()) {
        lista += QStringLiteral("COLECCION: ") + rs->text(QStringLiteral("idcoleccion")) + kCrLf +
                 QStringLiteral("EJEMPLARES: [") + rs->text(QStringLiteral("adqs")) + QLatin1Char(']') + kCrLf + kCrLf;
    }
    return lista;
}

QString mensajeColecciones(const QString& lista) {
    return QStringLiteral("La actualización contiene ejemplares asociados a") + kCrLf +
           QStringLiteral("colecciones que no existen en su catálogo.") + kCrLf +
           QStringLiteral("Verifique con los responsables de procesamiento,") + kCrLf +
           QStringLiteral("la veracidad de la información.") + kCrLf + kCrLf +
           QStringLiteral("Si los  datos son  correctos, ANTES DE CONTINUAR") + kCrLf +
           QStringLiteral("agregue las colecciones faltantes.") + kCrLf + kCrLf + lista;
}

// Staging copies that also sit open (no f_fin) in mat_especial with an integer state of 16 or
// more. DISTINCT works on the pair, so one accession number appears once per state. Both values
// are trimmed.
std::optional<QVector<NoProcesado>> noProcesadosIncluidos(QString& error) {
    RecordsetPtr rs = consulta(
        QStringLiteral("SELECT DISTINCT no_adqui, matesp.estado FROM analisis.zexporta_bejemplares axejem INNER JOIN "
                       "catalogos.mat_especial matesp ON axejem.no_adqui = matesp.no_adq "
                       "WHERE matesp.estado::integer >= 16 AND f_fin ISNULL ORDER BY no_adqui"),
        error);
    if (!rs) {
        return std::nullopt;
    }
    QVector<NoProcesado> items;
    for (; !rs->eof(); rs->moveNext()) {
        items.push_back({rs->text(0).trimmed(), rs->text(1).trimmed()});
    }
    return items;
}

// Lists the numbers in parentheses, separated by commas: A1 and B2 give "(A1, B2)". A list longer
// than 40 characters keeps its first 40, the opening parenthesis included, and ends in "...)". The
// count in the sentence is the full item count.
QString mensajeNoProcesados(const QVector<NoProcesado>& items) {
    QString lista = QStringLiteral("(");
    for (const NoProcesado& i : items) {
        lista += i.noAdqui + QStringLiteral(", ");
    }
    lista.chop(2);
    lista += QLatin1Char(')');
    if (lista.size() > 40) {
        lista = lista.left(40) + QStringLiteral("...)");
    }
    return QStringLiteral("Se detectó que ") + QString::number(items.size()) + QStringLiteral(" ejemplar(es) ") +
           lista +
           QStringLiteral(" del catálogo de ejemplares no procesados, está(n) incluído(s) en la actualización.") +
           kCrLf + kCrLf +
           QStringLiteral("Desea eliminarlo(s) automáticamente del catálogo de ejemplares no procesados?");
}

// State exactly "16" closes the row with today's date and the fixed analyst. Any other state has
// 16 subtracted and stays open, so "20" becomes "4". The f_fin ISNULL guard leaves rows that are
// already closed untouched.
QString sentenciaQuitarNoProcesado(const NoProcesado& item) {
    if (item.estado == QLatin1String("16")) {
        return QStringLiteral("UPDATE catalogos.mat_especial SET f_fin = current_date, analista_fin = 'actV7' WHERE "
                              "no_adq=") +
               citarLiteral(item.noAdqui) + QStringLiteral(" AND f_fin ISNULL");
    }
    return QStringLiteral("UPDATE catalogos.mat_especial SET estado = (estado::integer - 16)::character varying "
                          "WHERE no_adq=") +
           citarLiteral(item.noAdqui) + QStringLiteral(" AND f_fin ISNULL");
}

// Returns an empty string when idlink already exists or when the statements succeed, otherwise the
// layer's error text.
QString asegurarColumnasEnlace() {
    // The export's own statements, so both sides give the tag table the same columns.
    if (ExisteColumna(QStringLiteral("analisis"), QStringLiteral("etiquetasmarc"), QStringLiteral("idlink"))) {
        return QString();
    }
    return sql::ejecutar(sqlColumnasEnlace()).error;
}

// --- The merge script --------------------------------------------------------------------------------------

QString decodificarPlantilla(const QByteArray& bytes) {
    // Drops a leading UTF-8 byte order mark (EF BB BF) before passing the bytes to
    // textoUtf8OWindows1252.
    QByteArrayView datos(bytes);
    if (datos.startsWith("\xEF\xBB\xBF")) {
        datos = datos.sliced(3);
    }
    return textoUtf8OWindows1252(datos);
}

// Removes the kVacuum text, ignoring case, from the bundled script. Only whitespace left gives a
// null QString.
QString scriptPropio() {
    QString texto = recurso(QStringLiteral("restaura_acervo.sql"));
    texto.remove(kVacuum, Qt::CaseInsensitive);
    return texto.trimmed().isEmpty() ? QString() : texto;
}

// The source depends on HayArchivosCompartidos: a file under the shared folder's
// plantillas/config, or the RESTAURA_ACERVO row of reportes.plantillas. origen is set on every
// path so messages can name it. leida is true only when text was read. error is set when reading
// failed. A missing database row leaves both unset.
CopiaGuardada leerCopiaGuardada() {
    const SessionState& s = sesion();
    CopiaGuardada c;
    if (s.HayArchivosCompartidos) {
        const QString carpeta = s.RutaTrabajo.trimmed();
        if (!carpeta.startsWith(QLatin1Char('/'))) {
            // No shared folder set yet ("Pendiente de configurar"): nothing is read relative to wherever the
            // program was started; the stored script is absent.
            c.origen = QStringLiteral("la carpeta de archivos compartidos, que no está configurada");
            return c;
        }
        c.origen = paths::withSlash(carpeta) + QStringLiteral("plantillas/config/restaura_acervo.sra");
        // A name the kit chose on a shared folder: never through a link (at the name or in a folder of the
        // path that others may change), never a FIFO or a device.
        const archivo::Lectura l = leerPorCarpeta(c.origen, 16 * archivo::kMiB);
        if (!l.ok()) {
            c.error = l.motivo;
            return c;
        }
        c.texto = decodificarPlantilla(l.datos);
        c.leida = true;
        return c;
    }
    c.origen = QStringLiteral("reportes.plantillas");
    QString error;
    RecordsetPtr rs =
        consulta(QStringLiteral("SELECT plantilla FROM reportes.plantillas WHERE nombre = 'RESTAURA_ACERVO'"), error);
    if (!rs) {
        c.error = error;
        return c;
    }
    if (!rs->eof()) {
        c.texto = rs->text(0);
        c.leida = true;
    }
    return c;
}

// Carriage returns and kVacuum are removed and both ends trimmed before comparing. "A\r\nB"
// therefore equals "A\nB", and vacuum text present in only one copy does not make them differ.
bool mismoScript(const QString& a, const QString& b) {
    auto normal = [](QString t) {
        t.remove(QLatin1Char('\r'));
        t.remove(kVacuum, Qt::CaseInsensitive);
        return t.trimmed();
    };
    return normal(a) == normal(b);
}

// There are four outcomes: a stored copy equal to the program's gives an empty text; a different
// one is reported as modified and not run; a missing one is reported as not found; a read error is
// reported with its reason. Every non-empty text ends by saying that the program's own script
// runs.
QString avisoCopiaGuardada(const CopiaGuardada& copia, const QString& propio) {
    const QString sigue = QStringLiteral("Se ejecuta el script de actualización propio del programa.");
    if (copia.leida && mismoScript(copia.texto, propio)) {
        return QString();
    }
    if (copia.leida) {
        return QStringLiteral("El script de actualización del acervo guardado en ") + copia.origen +
               QStringLiteral(" (RESTAURA_ACERVO) no es el del programa: fue modificado y por seguridad no se "
                              "ejecuta.") +
               kCrLf + sigue;
    }
    if (copia.error.isEmpty()) {
        return QStringLiteral("No se encontró el script de actualización del acervo (RESTAURA_ACERVO) en ") +
               copia.origen + QLatin1Char('.') + kCrLf + sigue;
    }
    const QString queNo = QStringLiteral("No se pudo leer el script de actualización del acervo guardado en ") +
                          copia.origen + QLatin1Char('.');
    // A file's reason is already a Spanish sentence; the SQL layer's text is told as the server's.
    return (copia.origen == QLatin1String("reportes.plantillas") ? err::textoParaUsuario(queNo, copia.error)
                                                                 : queNo + kCrLf + copia.error) +
           kCrLf + sigue;
}

// --- After the merge ---------------------------------------------------------------------------------------

std::optional<EstadisticasAcervo> estadisticasAcervo(QString& error) {
    // Counts cards by tipoficha L, R and A among positive ficha_no. Copies whose accession number
    // starts with R, ignoring case, count as journals and all others as books; positive ficha_no
    // is required and esmatcomp copies are left out. A failure of either query returns nullopt.
    RecordsetPtr fichas = consulta(
        QStringLiteral("SELECT SUM(CASE WHEN tipoficha = 'L' THEN 1 ELSE 0 END) AS libros, SUM(CASE WHEN tipoficha = "
                       "'R' THEN 1 ELSE 0 END) AS revistas, ") +
            kCrLf +
            QStringLiteral("SUM(CASE WHEN tipoficha = 'A' THEN 1 ELSE 0 END) AS analiticas FROM analisis.fichas WHERE "
                           "ficha_no > 0"),
        error);
    if (!fichas) {
        return std::nullopt;
    }
    EstadisticasAcervo e;
    e.fichas = QStringLiteral("Libros (") + fichas->text(QStringLiteral("libros")) + QStringLiteral("). Revistas (") +
               fichas->text(QStringLiteral("revistas")) + QStringLiteral("). Analíticas (") +
               fichas->text(QStringLiteral("analiticas")) + QStringLiteral(").");
    RecordsetPtr ejemplares =
        consulta(QStringLiteral("SELECT SUM(CASE WHEN upper(no_adqui) NOT LIKE 'R%' THEN 1 ELSE 0 END) AS libros,") +
                     kCrLf + QStringLiteral("SUM(CASE WHEN upper(no_adqui) LIKE 'R%' THEN 1 ELSE 0 END) AS revistas") +
                     kCrLf + QStringLiteral("FROM analisis.ejemplares WHERE ficha_no > 0 AND NOT esmatcomp"),
                 error);
    if (!ejemplares) {
        return std::nullopt;
    }
    e.ejemplares = QStringLiteral("Libros (") + ejemplares->text(QStringLiteral("libros")) +
                   QStringLiteral("). Revistas (") + ejemplares->text(QStringLiteral("revistas")) +
                   QStringLiteral(").");
    return e;
}

QString mensajeEstadisticas(const EstadisticasAcervo& e) {
    return QStringLiteral("Como resultado de la operación de Actualización del acervo") + kCrLf +
           QStringLiteral("Se han actualizado y/o agregado: ") + kCrLf + QStringLiteral("FICHAS") + kCrLf + e.fichas +
           kCrLf + kCrLf + QStringLiteral("EJEMPLARES") + kCrLf + e.ejemplares;
}

// Turns every card in status MON into CAP. The trailing semicolon and space let it be joined to
// other statements.
QString sentenciaCerrarMontadas() {
    return QStringLiteral("UPDATE analisis.fichas SET estatus='CAP' WHERE estatus='MON'; ");
}

} // namespace v7::acervo
