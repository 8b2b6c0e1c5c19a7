// What the session's login may do of the maintenance window's work, asked of the server before anything is
// written or asked: an administrator's login (v7_admin, not a superuser) cannot back up (nor schedule the
// backup), compact, reset or restore the database, and is told so at once, with who may, rather than after a question
// or half-way through.
//
// Each check gives the Spanish refusal, or empty text when the login may go ahead or when the server could
// not tell (the work itself then meets and reports whatever stops it).
#pragma once

#include <QString>

namespace v7 {

// The refusals end with this line.
inline const QString kIniciarComoSuperusuario =
    QStringLiteral("Inicie la sesión con un usuario Superusuario e inténtelo nuevamente.");

// Backup, manual or scheduled: the archive holds the server's roles with their passwords (pg_dumpall -g),
// which only a superuser may read.
[[nodiscard]] QString motivoSinDerechoRespaldar();

// Compaction: a full vacuum of every table and REINDEX DATABASE take the database's owner (or a role that
// has its rights) or a superuser.
[[nodiscard]] QString motivoSinDerechoCompactar();

// Restore: its mark on the server is a setting of the database, which on PostgreSQL 15 only a superuser may
// give it (tried in a transaction that is rolled back).
[[nodiscard]] QString motivoSinDerechoRestaurar();

} // namespace v7
