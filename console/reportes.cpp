/*
 * Reads report files from disk and adds, updates, deletes and looks up report rows in the reportes
 * schema, building each SQL statement as text. A file goes through leerArchivoReporte, which opens
 * its folder through a handle that refuses links, then decodificarArchivoTexto picks the encoding
 * from a byte-order mark, a UTF-16 layout or the XML declaration. motivoNombreReporte and
 * motivoTextoReporte return an empty string for an acceptable value, or a reason otherwise. Both
 * file reading and the insert and update calls use them, so refused values never reach the server.
 * Text values go through citarLiteral, while ids are checked as integers and appended as they are.
 */
#include "console/reportes.h"

#include "core/cifrado.h"
#include "core/sqlutil.h"
#include "platform/archivo_seguro.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace v7 {

namespace {

// U+FEFF as a character; prepararTextoReporte removes every occurrence, not only a leading one.
const QChar kMarcaOrden(0xFEFF);

QString conDecodificador(QStringDecoder::Encoding encoding, QByteArrayView bytes) {
    // The whole file is passed in one call, so no partial sequence is held back waiting for more
    // bytes.
    QStringDecoder d(encoding, QStringDecoder::Flag::Stateless);
    return d(bytes);
}

// The encoding named by a leading XML declaration, in lower case; empty without one.
QString codificacionDeclarada(const QByteArray& bytes) {
    if (!bytes.startsWith("<?xml")) {
        return QString();
    }
    // The declaration ends at the first "?>"; without one, nothing is read and the caller falls
    // back to its default.
    const qsizetype fin = bytes.indexOf("?>");
    if (fin < 0) {
        return QString();
    }
    // Only a quoted name of letters, digits and ._:- counts: encoding="ISO-8859-1" gives
    // "iso-8859-1", and an unquoted value gives nothing.
    static const QRegularExpression encoding(QStringLiteral("encoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']"));
    // Latin-1 maps every byte to one character, so the ASCII declaration reads the same whatever
    // follows it.
    const auto m = encoding.match(QString::fromLatin1(bytes.left(fin)));
    return m.hasMatch() ? m.captured(1).toLower() : QString();
}

// True when the trimmed text parses as a 64-bit integer: " 42 " passes and "42;" fails, so only a
// number is ever appended to SQL.
bool esIdentificador(const QString& id) {
    bool ok = false;
    (void)id.trimmed().toLongLong(&ok);
    return ok;
}

QString errorIdentificador(const QString& id) {
    return QStringLiteral("El identificador del reporte no es válido: ") + id;
}

} // namespace

// The id is a number, so it is appended without quoting.
QString consultaSecciones(qint64 idModulo) {
    return QStringLiteral("SELECT idseccion, seccion FROM reportes.seccion WHERE idmodulo = ") +
           QString::number(idModulo);
}

RecordsetPtr ConsultarReportes(QString& errorText) {
    // The row count is not used by any of the three queries.
    int total = 0;
    return ExecuteSQLrs(kConsultaReportes, total, errorText);
}

RecordsetPtr ConsultarModulosReporte(QString& errorText) {
    int total = 0;
    return ExecuteSQLrs(kConsultaModulosReporte, total, errorText);
}

RecordsetPtr ConsultarSecciones(qint64 idModulo, QString& errorText) {
    int total = 0;
    return ExecuteSQLrs(consultaSecciones(idModulo), total, errorText);
}

QString motivoNombreReporte(const QString& name) {
    // size() counts UTF-16 units; a name of exactly kMaxNombreReporte units is still accepted.
    if (name.size() <= kMaxNombreReporte) {
        return QString();
    }
    return QStringLiteral("El nombre del reporte tiene %1 caracteres; el máximo es %2, es necesario cambiar el "
                          "nombre y reintentar nuevamente")
        .arg(name.size())
        .arg(kMaxNombreReporte);
}

QString motivoTextoReporte(const QString& text) {
    // A single NUL anywhere refuses the whole text.
    if (!text.contains(QChar(0))) {
        return QString();
    }
    return QStringLiteral("El texto del reporte contiene caracteres nulos (código 0), que la base de datos no "
                          "admite; no es un archivo de texto XML.");
}

ArchivoReporte leerArchivoReporte(const QString& ruta) {
    ArchivoReporte a;
    // Chosen by its name like every other file: a link is not followed, in any folder of the path that
    // someone else could change nor at the name itself (a link to a root-only file would otherwise show its
    // text, ready to be stored where the staff read it).
    const QFileInfo info(ruta);
    // A folder that cannot be opened ends the read with that folder's reason.
    const archivo::Carpeta carpeta = archivo::Carpeta::abrir(info.absolutePath());
    if (!carpeta.ok()) {
        a.motivo = carpeta.motivo();
        return a;
    }
    // The read is capped at kLimiteArchivoReporte bytes.
    const archivo::Lectura l = carpeta.leerRegular(info.fileName(), kLimiteArchivoReporte);
    if (!l.ok()) {
        // ELOOP from the read is reported as a symbolic link; every other failure keeps the
        // library's reason.
        a.motivo = l.numeroError == ELOOP
                       ? QStringLiteral("El archivo ") + ruta +
                             QStringLiteral(" es un enlace simbólico; por seguridad no se sigue. Elija el archivo "
                                            "mismo, no un enlace a él.")
                       : l.motivo;
        return a;
    }
    // A hard link is the same file under a second name: whoever made it (where the system lets any user) may
    // point it at a file only root reads. In a folder others may write, only this user's own files count.
    struct stat st {};
    // If fstat fails, the folder is treated as not writable by others, and only the link count is
    // checked.
    const bool carpetaAbierta = ::fstat(carpeta.fd(), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // A second name is refused in any folder; the owner matters only in a folder others may write.
    // When both apply, the message names the hard link.
    if (l.enlaces > 1 || (carpetaAbierta && l.dueno != ::geteuid())) {
        a.motivo = QStringLiteral("El archivo ") + ruta +
                   (l.enlaces > 1 ? QStringLiteral(" tiene otro nombre en el disco (un enlace duro)")
                                  : QStringLiteral(" pertenece al usuario \"") + archivo::nombreDeUsuario(l.dueno) +
                                        QStringLiteral("\" en una carpeta que otros usuarios pueden cambiar")) +
                   QStringLiteral("; por seguridad no se lee. Elija el archivo mismo, guardado por usted en una "
                                  "carpeta propia.");
        return a;
    }
    a.texto = decodificarArchivoTexto(l.datos);
    // The reason comes from the decoded text, so a UTF-16 file without NULs passes even though its
    // raw bytes contain zeros.
    a.motivo = motivoTextoReporte(a.texto);
    if (!a.ok()) {
        // A refused text is cleared, so the caller gets the reason alone.
        a.texto.clear();
    }
    return a;
}

QString decodificarArchivoTexto(const QByteArray& bytes) {
    // Byte-order marks are checked first, so a marked file's XML declaration is never consulted.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        return textoUtf8OWindows1252(QByteArrayView(bytes).sliced(3));
    }
    if (bytes.startsWith("\xFF\xFE")) {
        return conDecodificador(QStringDecoder::Utf16LE, QByteArrayView(bytes).sliced(2));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        return conDecodificador(QStringDecoder::Utf16BE, QByteArrayView(bytes).sliced(2));
    }
    // UTF-16 without a mark still starts with "<?" in its own layout.
    if (bytes.startsWith(QByteArrayView("<\0?\0", 4))) {
        return conDecodificador(QStringDecoder::Utf16LE, bytes);
    }
    if (bytes.startsWith(QByteArrayView("\0<\0?", 4))) {
        return conDecodificador(QStringDecoder::Utf16BE, bytes);
    }
    const QString declarada = codificacionDeclarada(bytes);
    // The name is already lower case, so "ISO-8859-1" also matches here.
    if (declarada == QLatin1String("windows-1252") || declarada == QLatin1String("cp1252") ||
        declarada == QLatin1String("iso-8859-1") || declarada == QLatin1String("latin1") ||
        declarada == QLatin1String("iso-8859-15")) {
        // Windows wrote Latin-1 files with its own superset.
        return textoWindows1252(bytes);
    }
    // Any other case, including a UTF-8 declaration or no declaration at all.
    return textoUtf8OWindows1252(bytes);
}

// Cleans text before it is stored: removes every U+FEFF, trims the ends, and drops the line breaks
// that follow an XML declaration.
QString prepararTextoReporte(const QString& text) {
    QString t = text;
    t.remove(kMarcaOrden);
    t = t.trimmed();
    if (t.startsWith(QLatin1String("<?xml"))) {
        const qsizetype fin = t.indexOf(QLatin1String("?>"));
        if (fin >= 0) {
            qsizetype siguiente = fin + 2;
            while (siguiente < t.size() && (t.at(siguiente) == u'\r' || t.at(siguiente) == u'\n')) {
                ++siguiente;
            }
            // e.g. "<?xml version=\"1.0\"?>\r\n\r\n<r/>" becomes "<?xml version=\"1.0\"?><r/>";
            // with no break after "?>", the count is zero.
            t.remove(fin + 2, siguiente - fin - 2);
        }
    }
    return t;
}

// The name is checked before the text, and only the first reason is returned.
bool InsertarReporte(const UbicacionReporte& u, const QString& texto, QString& errorText) {
    // Refused before anything is sent: the server would only echo the statement back.
    errorText = motivoNombreReporte(u.NombreReporte);
    if (errorText.isEmpty()) {
        errorText = motivoTextoReporte(texto);
    }
    if (!errorText.isEmpty()) {
        return false;
    }
    int rows = 0;
    // Every new row starts at version 1.
    return ExecuteSQLaction(QStringLiteral("INSERT INTO reportes.reporte (idmodulo, idseccion, reporte, nombre, "
                                           "version) VALUES (") +
                                QString::number(u.IdModuloReporte) + QStringLiteral(", ") +
                                QString::number(u.IdSeccionReporte) + QStringLiteral(",") + citarLiteral(texto) +
                                QStringLiteral(",") + citarLiteral(u.NombreReporte) + QStringLiteral(", 1)"),
                            rows, errorText);
}

bool ActualizarReporte(const QString& idReporte, const QString& texto, QString& errorText) {
    // The id is checked before the text, so a bad id is reported even when the text is also bad.
    if (!esIdentificador(idReporte)) {
        errorText = errorIdentificador(idReporte);
        return false;
    }
    errorText = motivoTextoReporte(texto);
    if (!errorText.isEmpty()) {
        return false;
    }
    int rows = 0;
    // The id goes in trimmed, in the same form esIdentificador accepted.
    return ExecuteSQLaction(QStringLiteral("UPDATE reportes.reporte SET reporte = ") + citarLiteral(texto) +
                                QStringLiteral(" WHERE idreporte = ") + idReporte.trimmed(),
                            rows, errorText);
}

bool EliminarReporte(const QString& idReporte, QString& errorText) {
    if (!esIdentificador(idReporte)) {
        errorText = errorIdentificador(idReporte);
        return false;
    }
    int rows = 0;
    return ExecuteSQLaction(QStringLiteral("DELETE FROM reportes.reporte WHERE idreporte = ") + idReporte.trimmed(),
                            rows, errorText);
}

// Every part of the pattern is optional, so it also matches "." or "" alone; the extra digit test
// rejects those. "1.234,5", "1,234.5" and "2e3" are all numeric.
bool esNombreNumerico(const QString& name) {
    // Digits with either separator in either role, as a Spanish or an English locale reads them.
    static const QRegularExpression numero(
        QStringLiteral("^[+-]?(\\d+|\\d{1,3}([.,]\\d{3})+)?([.,]\\d+)?([eE][+-]?\\d+)?$"));
    const QString t = name.trimmed();
    return t.contains(QRegularExpression(QStringLiteral("\\d"))) && numero.match(t).hasMatch();
}

// Only the ten acute vowels are replaced; ü and ñ are left as they are. Each character's index in
// conAcento picks its plain form at the same index in sinAcento.
QString quitarAcentos(const QString& text) {
    static const QString conAcento = QStringLiteral("áéíóúÁÉÍÓÚ");
    static const QString sinAcento = QStringLiteral("aeiouAEIOU");
    QString out = text;
    for (QChar& c : out) {
        const qsizetype i = conAcento.indexOf(c);
        if (i >= 0) {
            c = sinAcento.at(i);
        }
    }
    return out;
}

// Compares names case-insensitively, with upper() on both sides, and reads only the first matching
// row.
BusquedaNombre BuscarNombreReporte(const QString& name) {
    BusquedaNombre b;
    int total = 0;
    auto rs = ExecuteSQLrs(QStringLiteral("SELECT r.nombre AS reporte, m.modulo, s.seccion FROM (reportes.reporte r "
                                          "INNER JOIN reportes.modulos m ON r.idmodulo = m.idmodulo) "
                                          "INNER JOIN reportes.seccion s ON r.idseccion = s.idseccion WHERE "
                                          "upper(r.nombre) = upper(") +
                               citarLiteral(name) + QStringLiteral(")"),
                           total, b.errorText);
    // On a failed query, ok stays false and errorText carries the reason.
    if (!rs) {
        return b;
    }
    // ok means the query ran; usado stays empty when no report has that name.
    b.ok = true;
    if (!rs->eof()) {
        b.usado = ReporteExistente{rs->text(QStringLiteral("modulo")), rs->text(QStringLiteral("seccion"))};
    }
    rs->close();
    return b;
}

} // namespace v7
