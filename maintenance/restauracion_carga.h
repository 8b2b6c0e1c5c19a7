// The load of a restore: pg_restore's work list (what the server has already left out, the privileges that
// name missing roles kept for after the load), the load itself, and the owners and privileges given back
// after it.
#pragma once

#include "maintenance/restauracion_archivo.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

namespace v7 {

// pg_restore's work list for the load: the entries of objects the server has already and the restore
// keeps (the plpgsql language, schema public, the tsearch2 objects of an engine-8 dump) are left out, and
// so are the privileges and policies that name a role the server lacks (the privileges run after the load
// without those roles).
struct ListaCarga {
    QByteArray lista;                     // for pg_restore -L
    QStringList omitidas;                 // the entries left out, as pg_restore lists them
    QSet<int> idsOmitidos;                // their ids
    QVector<DefinicionVolcado> diferidas; // privileges to run after the load
    QStringList propietariosFaltantes;    // owners the server lacks: the load cannot set owners
    // The roles the server lacks that privileges or policies of the dump name, each with the objects whose
    // grants to it (or whose policy for it) the restore leaves out.
    QMap<QString, QStringList> concesionesSinRol;
};
ListaCarga prepararListaCarga(const ArchivoVerificado& v, const QSet<QString>& rolesExistentes);

// pg_restore's error lines in its output (its errors and warnings, with the lines of the server's message and
// the statement that follow each), never its verbose lines, whose object names may hold any word; at most
// maximo.
QStringList lineasDeErrorPgRestore(const QByteArray& salida, int maximo = 1000);

} // namespace v7
