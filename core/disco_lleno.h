// A full disk told as it is: which disk filled (this computer's work folder, program folder, the backup's
// destination, or the server's own) and that it is full, in Spanish, whatever tool or write met it. A
// tool that could not write its output must never make a good archive look damaged, and a disk of this
// computer must never send the administrator to free space on the server (or the other way round).
//
//     const QString lleno = discoLlenoEnSalida(lineasDeError, Disco::Programa, carpetaDelProgramaDeVolcado);
//     if (!lleno.isEmpty()) { return lleno + CR LF + "Detalle de pg_dump: " + lineasDeError; }
#pragma once

#include <QString>

namespace v7 {

enum class Disco {
    Trabajo,  // the work folder (RutaTemporal): scripts, their outputs, the extracted archive
    Programa, // the program folder: config/, log/, the backup's staging folder, the restore's logs
    Destino,  // the folder the backup archive is written into
    Servidor, // the server's data folder (or one of its tablespaces)
};

// Whether a text says a disk was full: the system's words in English or Spanish ("No space left on
// device", "No queda espacio en el dispositivo", "Disk quota exceeded"), the kit's own ("Disco lleno",
// "No hay espacio en el disco"), or the server's disk-full state (53100).
bool diceDiscoLleno(const QString& texto);

// Whether the full disk that texto tells of is the server's: a client tool relays the server's own words
// after the server's severity ("ERROR:", "FATAL:", "PANIC:") or with its hint to check the free disk space,
// and the SQL layer's errors come from the server (SQLSTATE 53100). A tool's own "could not write to
// output file" is this computer's.
bool discoLlenoDelServidor(const QString& texto);

// Whether the disk that holds carpeta has (next to) no room left for this program: less than
// kEspacioMinimo bytes. Used where a tool says nothing (its output was to go to that very disk) or wrote an
// output shorter than it should be and still ended well.
inline constexpr qint64 kEspacioMinimo = 1024 * 1024;
bool sinEspacio(const QString& carpeta);

// The sentence that names the full disk: "No hay espacio libre en el disco de la carpeta de trabajo <carpeta>
// de este equipo: libere espacio en ese disco e intente nuevamente." (carpeta is not named for Servidor).
QString mensajeDiscoLleno(Disco disco, const QString& carpeta = QString());

// The sentence for a tool or a write that failed: the server's disk when salida says so, else the local
// disk (the one the tool was writing to, holding carpeta) when salida says a disk was full, or when salida
// is empty and that disk has no room (the tool's words were to go there too). Empty when no disk is full.
QString discoLlenoEnSalida(const QString& salida, Disco local, const QString& carpeta);

} // namespace v7
