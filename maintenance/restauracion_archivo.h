// The archive's checks before a restore changes anything: 7za extracts it checking every member's CRC,
// base.backup and checksum.dat are there (names matched in any case), checksum.dat descrambles to table
// lines, the roles file holds no psql meta-command, the backup's engine is not newer than the installed
// tools, pg_restore lists the dump, and every data block of the dump is whole where its entry says it is
// (a dump without such offsets is read to its end instead). A refused archive leaves the database, its roles
// and the session as they were.
#pragma once

#include "maintenance/respaldo.h"
#include "maintenance/restauracion_propiedades.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

namespace v7 {

// checksum.dat read back.
struct ChecksumRespaldo {
    QVector<ConteoControl> tablas; // "schema.table#count" lines, in file order
    QString fecha;                 // the backup's date line
    QString motor;                 // the backup's engine line; "POSTGRESQL 8" when it has none
    bool claveA = false;           // the key its lines (and the staff passwords) are read with
};

// The plain lines of checksum.dat: the first one tells the key (key B first, key A when key B gives no
// "catalogos"). nullopt when the file is not scrambled table lines: a line that is not hexadecimal, a first
// line that is a table line under neither key, a table line without a schema.table name or a whole count.
std::optional<ChecksumRespaldo> leerChecksum(const QByteArray& contenido);

// What the structure of a custom-format dump says, read without decompressing anything.
struct EstructuraVolcado {
    bool reconocida = false;         // a custom-format dump whose header and table of contents could be read
    bool conDesplazamientos = false; // every entry with data records where its block is
    bool completa = false;           // and every such block is whole there, the file ending after the last one
    QString motivo;                  // why it is not complete
    QVector<qint64> tamanosBloques;  // the data blocks' sizes in the file, in file order
};
EstructuraVolcado examinarVolcado(const QString& ruta);

// The jobs the restore loads a dump of that structure with (pg_restore --jobs): one per large data block and
// one more when there are small ones, at most the machine's cores and 8; one for a dump without a large block
// or that does not record its blocks' places.
int trabajosDeCarga(const EstructuraVolcado& estructura);

// One entry of the dump as pg_restore describes it (its "TOC entry" comment), with the statements of the
// entries that name roles (privileges, default privileges, policies).
struct DefinicionVolcado {
    int id = 0;
    QString tipo, esquema, nombre, propietario;
    QStringList sentencias; // of the entries that name roles
    QStringList propiedad;  // its ALTER ... OWNER TO statements
};
QVector<DefinicionVolcado> leerDefiniciones(const QString& textoPgRestore);

enum class FallaArchivo {
    Ninguna,
    NoExiste,           // there is no file at the archive's path (detalle: the path)
    CarpetaTrabajo,     // the work folder could not be made or emptied (detalle: path)
    PruebaFallida,      // 7za found the archive damaged (detalle: what 7za's status means)
    Extraccion,         // 7za could not write the members out (detalle: its error lines)
    FaltaMiembro,       // base.backup or checksum.dat is missing (detalle: the member's name)
    ChecksumInvalido,   // checksum.dat is not scrambled table lines
    RolesNoValidos,     // rolesv7.sql cannot be read or holds a psql meta-command (detalle: why)
    PsqlSinRestriccion, // the installed psql cannot run a foreign script restricted (detalle: why)
    MotorDesconocido,   // the installed engine could not be told (detalle: why)
    MotorPosterior,     // the backup's engine, or the pg_dump that wrote the dump, is newer than the tools
    VolcadoIlegible,    // pg_restore cannot list the dump (detalle: its error lines)
    VolcadoIncompleto,  // the dump is cut short or damaged (detalle: why)
    SinEspacio          // the work folder's disk is full (detalle: the sentence that names it, the tool's words)
};

struct [[nodiscard]] ArchivoVerificado {
    FallaArchivo falla = FallaArchivo::Ninguna;
    QString detalle;
    QString carpeta; // where the members are
    QString volcado; // base.backup as found
    QString roles;   // rolesv7.sql as found; empty when the archive has none
    ChecksumRespaldo checksum;
    QString motorInstalado; // pg_config's first line, upper case
    int mayorInstalado = -1, mayorRespaldo = -1;
    QByteArray listaVolcado;                 // pg_restore -l output
    int trabajos = 1;                        // the load's jobs (trabajosDeCarga)
    QVector<DefinicionVolcado> definiciones; // every entry without data
    QSet<QString> rolesNombrados;            // owners and grantees the dump names
    PropiedadesBase propiedades;             // the database's own properties
    bool ok() const { return falla == FallaArchivo::Ninguna; }
};

// The checks before anything is dropped. The archive is extracted into carpeta (emptied first); the tools
// are those of carpetaBin. avanceMotor runs before the engine checks (the restore's progress 2).
ArchivoVerificado verificarArchivo(const QString& archivo, const QString& carpeta, const QString& carpetaBin,
                                   const std::function<void()>& avanceMotor = {});

// The message of a refused archive; it says the database was not touched.
QString mensajeArchivoRechazado(const ArchivoVerificado& v);

} // namespace v7
