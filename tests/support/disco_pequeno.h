// Small disks for the full-disk tests: a tmpfs of a chosen size mounted on a folder while the guard lives
// (unmounted on every way out, a failed assertion included), and the program's own stderr read back.
// Mounting needs root: sinMontaje says why a machine cannot, and the tests skip with that reason.
#pragma once

#include "tests/support/temp_dir.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace v7::test {

inline constexpr qint64 kPagina = 4096;

// Bytes rounded up to whole pages, as a tmpfs takes them for one file.
inline qint64 enPaginas(qint64 bytes) {
    return (bytes + kPagina - 1) / kPagina * kPagina;
}

class DiscoPequeno {
public:
    // modo: the mounted folder's mode ("0700": a private folder of root's, as the work folder must be).
    DiscoPequeno(const QString& carpeta, qint64 bytes, const char* modo = "0700")
        : m_carpeta(QDir::cleanPath(carpeta)) {
        QDir().mkpath(m_carpeta);
        const QByteArray opciones = "size=" + QByteArray::number(bytes) + ",mode=" + modo;
        if (::mount("tmpfs", QFile::encodeName(m_carpeta).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    opciones.constData()) == 0) {
            m_montado = true;
        } else {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
        }
    }
    ~DiscoPequeno() { desmontar(); }
    DiscoPequeno(const DiscoPequeno&) = delete;
    DiscoPequeno& operator=(const DiscoPequeno&) = delete;

    bool ok() const { return m_montado; }
    const QString& error() const { return m_error; }
    QString ruta() const { return m_carpeta + QLatin1Char('/'); }

    // Another size; what it holds stays (a size below that is refused).
    bool redimensionar(qint64 bytes) {
        const QByteArray opciones = "size=" + QByteArray::number(bytes);
        return ::mount("tmpfs", QFile::encodeName(m_carpeta).constData(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                       opciones.constData()) == 0;
    }
    qint64 libre() const {
        struct statvfs st {};
        return ::statvfs(QFile::encodeName(m_carpeta).constData(), &st) == 0 ? qint64(st.f_bfree) * qint64(st.f_frsize)
                                                                             : -1;
    }
    // Takes the room left but dejar bytes, with a file of its own at the disk's root.
    void llenar(qint64 dejar = 0) {
        const int fd = ::open(QFile::encodeName(ruta() + QStringLiteral(".relleno")).constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        struct stat st {};
        ::fstat(fd, &st);
        const qint64 tomar = libre() - dejar;
        if (tomar > 0) {
            EXPECT_EQ(::posix_fallocate(fd, st.st_size, tomar), 0);
        }
        ::close(fd);
    }
    // Room made again.
    void vaciar() { QFile::remove(ruta() + QStringLiteral(".relleno")); }

    void desmontar() {
        if (!m_montado) {
            return;
        }
        // A child of a failed run may still hold a file there for a moment; then it is detached (gone from the
        // tree at once, freed once its last user lets go).
        const QByteArray ruta = QFile::encodeName(m_carpeta);
        bool hecho = false;
        for (int i = 0; i < 50 && !hecho; ++i) {
            hecho = ::umount2(ruta.constData(), 0) == 0;
            if (!hecho) {
                QThread::msleep(100);
            }
        }
        if (!hecho) {
            EXPECT_EQ(::umount2(ruta.constData(), MNT_DETACH), 0) << m_carpeta.toStdString();
        }
        m_montado = false;
    }

private:
    QString m_carpeta;
    bool m_montado = false;
    QString m_error;
};

// Why this machine does not let the tests mount a small disk under carpeta; empty when it does.
inline QString sinMontaje(const QString& carpeta) {
    if (::geteuid() != 0) {
        return QStringLiteral("mounting a tmpfs needs root");
    }
    DiscoPequeno prueba(carpeta + QStringLiteral("/montaje-de-prueba"), 64 * 1024);
    return prueba.ok() ? QString() : QStringLiteral("mount(tmpfs): ") + prueba.error();
}

// A fixture (Base) whose tests mount small disks: skipped, with the reason, where this machine does not
// let them.
template <class Base> class ConDiscosPequenos : public Base {
protected:
    void SetUp() override {
        if (const QString no = sinMontaje(m_prueba.path()); !no.isEmpty()) {
            GTEST_SKIP() << "a small disk cannot be mounted here: " << no.toStdString();
        }
        Base::SetUp();
    }

private:
    TempDir m_prueba;
};

// This program's stderr, kept in a file while the guard lives.
class SalidaDeErrores {
public:
    explicit SalidaDeErrores(const QString& archivo) : m_archivo(archivo) {
        std::fflush(stderr);
        m_copia = ::dup(2);
        const int fd = ::open(QFile::encodeName(archivo).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~SalidaDeErrores() { restaurar(); }
    SalidaDeErrores(const SalidaDeErrores&) = delete;
    SalidaDeErrores& operator=(const SalidaDeErrores&) = delete;

    // What was written so far; stderr goes back where it was.
    QString texto() {
        restaurar();
        QFile f(m_archivo);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    void restaurar() {
        if (m_copia >= 0) {
            std::fflush(stderr);
            ::dup2(m_copia, 2);
            ::close(m_copia);
            m_copia = -1;
        }
    }
    QString m_archivo;
    int m_copia = -1;
};

} // namespace v7::test
