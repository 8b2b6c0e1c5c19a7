// Where the programs keep their files on this system.
#pragma once

#include <QByteArray>
#include <QString>

namespace v7::paths {

// The programs' own folder (config/, log/, the backup staging folder, 7za): V7_HOME when set,
// else the folder of the running executable. Always ends in "/".
QString programFolder();

// The per-user work folder for generated scripts and their output: ${TMPDIR:-/tmp}/v7tools-<uid>/, made
// and checked through its descriptor (this user's real folder, mode 0700). When that name is taken by anything
// else (another user's folder, a link, a file), a private folder of its own beside it (v7tools-<uid>.XXXXXX,
// kept for the rest of the run) and a notice that says so.
struct CarpetaTrabajo {
    QString ruta;  // absolute, ends in "/"; empty when there is none
    QString aviso; // the name was taken and a private folder is used instead
    QString error; // why there is none, in Spanish, naming the folder and what to do
    bool ok() const { return !ruta.isEmpty(); }
};
CarpetaTrabajo prepararCarpetaTrabajo();
// prepararCarpetaTrabajo().ruta; its notice goes to stderr. Empty when there is no folder to work in.
QString workFolder();
// Empty when carpeta is an absolute folder to work in; else the Spanish message of a routine that then does
// nothing (a name built on it would be relative to wherever the program was started).
QString sinCarpetaTrabajo(const QString& carpeta);

// Ensures a folder path ends in "/" (empty stays empty).
QString withSlash(const QString& folder);

// Whether path itself is a symbolic link (it is not followed).
bool esEnlace(const QString& path);

// Removes path and, when it is a folder, everything below it, never following a symbolic link: a link met
// on the way (path itself included) is removed as a link and its target is left alone. True when nothing
// is left at path (also when there was nothing); otherwise false with the first errno in *error.
bool borrarSinSeguirEnlaces(const QString& path, int* error = nullptr);
// The same for the entry name of the folder open at dirfd: 0, or the first errno.
int borrarEntradaEn(int dirfd, const QByteArray& name);

// Creates a new empty regular file at path with mode, opened for writing: whatever stood there (a file or a
// link, never followed) is removed first, and a link planted in between makes the creation fail. The file
// descriptor, or -1 with errno set (EISDIR when a folder stands there).
int crearArchivoNuevo(const QString& path, unsigned mode = 0600);

QString hostName();  // stands in for COMPUTERNAME
QString loginName(); // stands in for username

} // namespace v7::paths
