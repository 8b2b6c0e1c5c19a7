// The database's own properties in an archive: its grants (CONNECT, TEMPORARY, CREATE, per login and for
// PUBLIC), its comment, its settings and the roles' settings in it. A load without --create leaves them out;
// pg_restore prints them under --create, and the restore reads that print with the kit's statement reader,
// statement by statement, takes only those shapes for the archive's own database and makes each statement
// again for veliro7 from the values read: a comment or a setting is a value, never a statement.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace v7 {

struct PropiedadesBase {
    bool registradas = false; // the dump records its database (pg_dump 11 and later)
    QString base;             // the archive's database
    QStringList sentencias;   // made again for veliro7, in the archive's order
    QStringList noTomadas;    // statements of those kinds that were left out, each with why
    QString error;            // why they could not be read; empty when they were
};

// The properties in pg_restore's --create print of a dump's database entries.
PropiedadesBase leerPropiedadesBase(const QByteArray& salidaPgRestore);

} // namespace v7
