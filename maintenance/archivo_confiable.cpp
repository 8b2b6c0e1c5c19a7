/*
 * Turns the result of archivo::revisarRuta into the refusal text for a backup archive. The text is
 * empty when the path passes the check, and a plain "does not exist" message when the file is
 * missing. Otherwise it gives the check's reason, plus advice to copy the archive into a folder
 * only root may write.
 */
#include "maintenance/archivo_confiable.h"

#include "platform/archivo_seguro.h"

#include <cerrno>

namespace v7 {

QString motivoRespaldoAjeno(const QString& archivo) {
    const archivo::RevisionRuta r =
        archivo::revisarRuta(archivo, [](const QString& ruta, const struct stat& st, bool esCarpeta) {
            return archivo::quienMasPuedeCambiar(ruta, st, esCarpeta, {true, true, QStringLiteral("el archivo")});
        });
    if (r.ok()) {
        return QString();
    }
    if (r.falta()) {
        return QStringLiteral("No existe el archivo del respaldo ") + archivo + QLatin1Char('.');
    }
    return QStringLiteral("No se restaura el respaldo ") + archivo + QStringLiteral(": ") + r.motivo +
           (r.numeroError == EPERM
                ? QStringLiteral(", así que otro usuario pudo cambiar el respaldo o reemplazarlo por otro, y lo que "
                                 "contiene se ejecuta como superusuario de la base de datos.")
                : QString()) +
           QStringLiteral(" Copie el archivo del respaldo a una carpeta en la que solo root pueda escribir y "
                          "restáurelo desde ahí.");
}

} // namespace v7
