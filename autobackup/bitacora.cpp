/*
 * Writes the unattended backup's daily log. The constructor builds the path, refuses a linked log
 * folder, and opens only a regular file without following a link or blocking on a FIFO. escribir
 * turns each message into a timed line, under a mutex, echoes it to stderr and appends it to the
 * file. It counts lines that fail, so lineasPerdidas can report them at the end. AvisosEnBitacora
 * puts a notifier in place that sends notices to the log while it lives, then puts back the
 * previous one.
 */
#include "autobackup/bitacora.h"

#include "core/disco_lleno.h"
#include "core/errores.h"
#include "platform/archivo_seguro.h"
#include "platform/notify.h"
#include "platform/paths.h"
#include "platform/process.h"

#include <QDir>
#include <QTime>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace v7::autobackup {

namespace {

Notifier* g_anterior = nullptr;

} // namespace

QString rutaBitacora(const QString& carpetaPrograma, const QDate& fecha) {
    return carpetaPrograma + QStringLiteral("log/resp_") + fecha.toString(QStringLiteral("yyyyMMdd")) +
           QStringLiteral(".log");
}

QString textoParaBitacora(const QString& mensaje) {
    QStringList lineas;
    for (const QString& linea : mensaje.split(err::kCrLf)) {
        QString limpia;
        for (const QChar c : linea) {
            const char16_t u = c.unicode();
            // C0 controls, DEL and C1 controls become hex escapes, so an escape character 0x1B is
            // written as \x1b and a NUL as \x00.
            if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0)) {
                limpia += QStringLiteral("\\x") + QString::number(u, 16).rightJustified(2, QLatin1Char('0'));
            } else {
                limpia += c;
            }
        }
        // A 2005-character line keeps 2000 characters and gains "… (5 caracteres más)".
        if (limpia.size() > kLineaMaximaBitacora) {
            const qsizetype resto = limpia.size() - kLineaMaximaBitacora;
            limpia = limpia.left(kLineaMaximaBitacora) + QStringLiteral("… (") + QString::number(resto) +
                     QStringLiteral(" caracteres más)");
        }
        lineas << limpia;
    }
    return lineas.join(err::kCrLf);
}

BitacoraDiaria::BitacoraDiaria(const QString& carpetaPrograma, const QDate& fecha)
    : m_carpetaPrograma(carpetaPrograma), m_ruta(rutaBitacora(carpetaPrograma, fecha)), m_archivo(m_ruta) {
    const QString carpeta = carpetaPrograma + QStringLiteral("log");
    int err = 0;
    // A log folder that is a link is refused before anything is created under it, and is reported
    // as ELOOP.
    if (paths::esEnlace(carpeta)) {
        err = ELOOP;
    } else {
        QDir().mkpath(carpeta);
        // O_NONBLOCK: a FIFO at the log's name must not hold the run; O_NOFOLLOW: nor a link.
        const int fd = ::open(QFile::encodeName(m_ruta).constData(),
                              O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0640);
        struct stat st {};
        if (fd < 0) {
            err = errno;
        } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            // A directory or any other non-regular file at the log's name is reported as EISDIR,
            // and the descriptor is closed.
            err = EISDIR;
            ::close(fd);
        } else {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            // On success the QFile owns the descriptor and closes it. On failure it is closed
            // here.
            if (!m_archivo.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
                err = EACCES;
                ::close(fd);
            }
        }
    }
    if (err != 0) {
        // m_error is set only when opening failed. The object stays usable, and escribir then
        // writes to stderr only.
        m_error = QString::fromLocal8Bit(std::strerror(err));
        std::fprintf(stderr, "V7backup: the log %s cannot be opened (%s); lines go to stderr only\n",
                     qPrintable(m_ruta), qPrintable(m_error));
    }
}

void BitacoraDiaria::escribir(const QString& mensaje) {
    process::puntoDeControl(); // once the program is ending, only its own last line is written
    // The time is joined straight to the message, whose own leading blank separates them.
    const QString linea = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + textoParaBitacora(mensaje);
    // The lock keeps lines from different threads apart on stderr and in the file, and guards the
    // loss counters.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fprintf(stderr, "%s\n", linea.toLocal8Bit().constData());
    if (m_archivo.isOpen()) {
        // A non-zero result is an errno value. The whole line is then missing from the file but
        // already on stderr.
        if (const int e = archivo::anexarEntero(m_archivo.handle(), linea.toUtf8() + "\r\n"); e != 0) {
            // The log lives in the program folder.
            m_motivoPerdidas = e == ENOSPC || e == EDQUOT ? mensajeDiscoLleno(Disco::Programa, m_carpetaPrograma)
                                                          : archivo::motivoDeError(m_ruta, e);
            ++m_perdidas;
            std::fprintf(stderr, "V7backup: la línea anterior no se pudo escribir en la bitácora %s: %s\n",
                         qPrintable(m_ruta), qPrintable(m_motivoPerdidas));
        }
    }
    std::fflush(stderr);
}

QString BitacoraDiaria::lineasPerdidas() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_perdidas == 0) {
        return QString();
    }
    return (m_perdidas == 1 ? QStringLiteral(" - No se pudo escribir 1 línea")
                            : QStringLiteral(" - No se pudieron escribir ") + QString::number(m_perdidas) +
                                  QStringLiteral(" líneas")) +
           QStringLiteral(" de esta ejecución en la bitácora ") + m_ruta + QStringLiteral(": ") + m_motivoPerdidas +
           QStringLiteral(" Solo se mostraron en la salida de errores.");
}

class AvisosEnBitacora::Notificador final : public Notifier {
public:
    explicit Notificador(Bitacora& bitacora) : m_bitacora(bitacora) {}

    MsgResult notify(MsgIcon, const QString& text, MsgButtons buttons, const QString& title) override {
        m_bitacora.escribir(QStringLiteral(" - ") + (title.isEmpty() ? QString() : title + QStringLiteral(": ")) +
                            text);
        // Whoever asked gets a reply picked from the offered buttons, without waiting for a
        // person.
        return respuestaSinPersona(buttons);
    }

private:
    Bitacora& m_bitacora;
};

AvisosEnBitacora::AvisosEnBitacora(Bitacora& bitacora) : m_notificador(std::make_unique<Notificador>(bitacora)) {
    // The notifier in place before is kept in file-scope state so the destructor can restore it.
    g_anterior = &notifier();
    setNotifier(m_notificador.get());
}

AvisosEnBitacora::~AvisosEnBitacora() {
    // If the remembered notifier is this object's own, none is restored, so no pointer to the
    // freed notifier is left behind.
    setNotifier(g_anterior == m_notificador.get() ? nullptr : g_anterior);
}

} // namespace v7::autobackup
