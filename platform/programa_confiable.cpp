/*
 * Decides whether a program, or a folder of programs, may be started while this program runs as
 * root, giving a Spanish reason to refuse or an empty string to allow. Both single checks go
 * through revisar, which has archivo::revisarRuta walk the path and uses quienPuedeCambiar to
 * judge each entry. motivoHerramientas chains these checks over a bin folder and each named tool,
 * and stops at the first reason.
 */
#include "platform/programa_confiable.h"

#include "platform/archivo_seguro.h"
#include "platform/paths.h"
#include "platform/process.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace v7::programa {

namespace {

const QString kSoloRoot = QStringLiteral(
    "Este programa se ejecuta como root y solo ejecuta programas que únicamente root puede cambiar: el programa, su "
    "carpeta y cada carpeta que la contiene deben pertenecer a root, sin permiso de escritura para su grupo ni para "
    "otros usuarios.");

// Who besides root could change this folder's entries or this program: empty when nobody.
QString quienPuedeCambiar(const QString& ruta, const struct stat& st, bool esCarpeta) {
    return archivo::quienMasPuedeCambiar(ruta, st, esCarpeta, {false, false, QStringLiteral("el programa")});
}

// queSeHizo: "el programa X" or "ningún programa de la carpeta X".
QString revisar(const QString& ruta, const QString& queSeHizo) {
    // When not running as root nothing is checked, so every path passes.
    if (::geteuid() != 0) {
        return QString();
    }
    const archivo::RevisionRuta r = archivo::revisarRuta(ruta, quienPuedeCambiar);
    // A path that does not exist passes too.
    if (r.ok() || r.falta()) {
        return QString();
    }
    // Only an EPERM refusal gets the root-only rule appended to its reason.
    return QStringLiteral("No se ejecutó ") + queSeHizo + QStringLiteral(": ") + r.motivo +
           (r.numeroError == EPERM ? QStringLiteral(". ") + kSoloRoot : QString());
}

} // namespace

QString motivoNoConfiable(const QString& ruta) {
    return revisar(ruta, QStringLiteral("el programa ") + ruta);
}

QString motivoCarpetaNoConfiable(const QString& carpeta) {
    return revisar(carpeta, QStringLiteral("ningún programa de la carpeta ") + carpeta);
}

QString motivoHerramientas(const QString& carpetaBin, const QStringList& nombres) {
    if (!carpetaBin.isEmpty()) {
        if (const QString no = motivoCarpetaNoConfiable(carpetaBin); !no.isEmpty()) {
            return no;
        }
    }
    // Empty PATH entries are dropped, so findProgram never takes an empty entry as the current
    // folder.
    const QString path =
        qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts).join(QLatin1Char(':'));
    for (const QString& nombre : nombres) {
        const QString ruta =
            carpetaBin.isEmpty() ? process::findProgram(nombre, path) : paths::withSlash(carpetaBin) + nombre;
        // A tool that cannot be found is skipped, not refused.
        if (!ruta.isEmpty()) {
            if (const QString no = motivoNoConfiable(ruta); !no.isEmpty()) {
                return no;
            }
        }
    }
    return QString();
}

} // namespace v7::programa
