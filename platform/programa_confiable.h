// The programs this program may start while it runs as root: only what nobody but root could have changed.
//
// The kit runs the PostgreSQL tools (pg_dump, pg_dumpall, psql, pg_restore, pg_config, vacuumdb, createdb,
// pg_ctl) and the archiver as root, with the database password in their environment. A program that another
// OS user may replace (in an installation folder that belongs to the server's own account, or under a folder
// that others may write) would run as root with that password. Every child starts through process::run, which
// asks here first, for the program and for the tools of a script; the backup and the restore also ask before
// they begin, so that nothing of theirs starts at all.
//
//     if (const QString no = v7::programa::motivoNoConfiable(ruta); !no.isEmpty()) { refuse(no); }
#pragma once

#include <QString>
#include <QStringList>

namespace v7::programa {

// Empty when ruta may run as root: the program (links followed to their targets), its folder and every folder
// above it belong to root and neither their group nor other users may write them. Else the Spanish reason,
// naming the path that fails. Always empty when this program does not run as root (it then starts programs
// with no more rights than their owners have), and for a program that is not there (starting it fails by
// itself).
QString motivoNoConfiable(const QString& ruta);

// The same for a folder whose programs a child looks up by name (a script puts it first on its PATH): the
// folder and every folder above it. A folder that does not exist passes when those above it that exist pass
// (nobody but root can make it).
QString motivoCarpetaNoConfiable(const QString& carpeta);

// The folder carpetaBin and the tools named, each looked up as the kit runs it (in carpetaBin when given, else
// on this program's PATH): the first reason, or empty.
QString motivoHerramientas(const QString& carpetaBin, const QStringList& nombres);

} // namespace v7::programa
