#include "core/disco_lleno.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <sys/statvfs.h>
#include <unistd.h>

namespace v7 {

namespace {

// The words of a full disk: the system's (English and Spanish C libraries), then the kit's own texts.
const QRegularExpression& palabrasDiscoLleno() {
    static const QRegularExpression re(
        QStringLiteral("No space left on device|No queda espacio en el dispositivo|Disk quota exceeded|"
                       "Se ha excedido la cuota de disco|Disco lleno|No hay espacio (?:libre )?en el disco"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The server's words as libpq relays them: its severity, a colon and two blanks; or its hint.
const QRegularExpression& palabrasDelServidor() {
    static const QRegularExpression re(QStringLiteral("\\b(?:ERROR|FATAL|PANIC):  "));
    return re;
}

const QRegularExpression& pistaDelServidor() {
    static const QRegularExpression re(QStringLiteral("Check free disk space|Verifique el espacio libre en disco"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

} // namespace

bool diceDiscoLleno(const QString& texto) {
    return palabrasDiscoLleno().match(texto).hasMatch();
}

bool discoLlenoDelServidor(const QString& texto) {
    if (pistaDelServidor().match(texto).hasMatch()) {
        return true;
    }
    for (const QString& linea : texto.split(QRegularExpression(QStringLiteral("\r?\n")))) {
        const QRegularExpressionMatch lleno = palabrasDiscoLleno().match(linea);
        if (lleno.hasMatch() && palabrasDelServidor().match(linea.left(lleno.capturedStart())).hasMatch()) {
            return true;
        }
    }
    return false;
}

bool sinEspacio(const QString& carpeta) {
    // The folder may be gone by now (a staging folder removed): its nearest folder that is there is on the
    // same disk unless a mount point stands between them, which the kit's folders never have.
    QString ruta = QDir::cleanPath(QFileInfo(carpeta).absoluteFilePath());
    struct statvfs st {};
    while (::statvfs(QFile::encodeName(ruta).constData(), &st) != 0) {
        const QString arriba = QFileInfo(ruta).path();
        if (arriba == ruta) {
            return false;
        }
        ruta = arriba;
    }
    // Root may also take the blocks the file system keeps for it.
    const unsigned long long bloques = ::geteuid() == 0 ? st.f_bfree : st.f_bavail;
    return bloques * st.f_frsize < static_cast<unsigned long long>(kEspacioMinimo);
}

QString mensajeDiscoLleno(Disco disco, const QString& carpeta) {
    const QString libere = QStringLiteral(": libere espacio en ese disco e intente nuevamente.");
    switch (disco) {
    case Disco::Trabajo:
        return QStringLiteral("No hay espacio libre en el disco de la carpeta de trabajo ") + carpeta +
               QStringLiteral(" de este equipo") + libere;
    case Disco::Programa:
        return QStringLiteral("No hay espacio libre en el disco de la carpeta del programa ") + carpeta +
               QStringLiteral(" de este equipo") + libere;
    case Disco::Destino:
        return QStringLiteral("No hay espacio libre en el disco del destino del respaldo ") + carpeta +
               QStringLiteral(": libere espacio en ese disco o elija otro destino e intente nuevamente.");
    case Disco::Servidor:
        break;
    }
    return QStringLiteral("El servidor no tiene espacio en disco: libere espacio en el disco de los datos del "
                          "servidor de base de datos e intente nuevamente.");
}

QString discoLlenoEnSalida(const QString& salida, Disco local, const QString& carpeta) {
    if (diceDiscoLleno(salida)) {
        return discoLlenoDelServidor(salida) ? mensajeDiscoLleno(Disco::Servidor) : mensajeDiscoLleno(local, carpeta);
    }
    if (salida.trimmed().isEmpty() && sinEspacio(carpeta)) {
        return mensajeDiscoLleno(local, carpeta);
    }
    return QString();
}

} // namespace v7
