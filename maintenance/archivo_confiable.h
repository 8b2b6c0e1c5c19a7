// Whether a backup archive may be restored. Its base.backup holds functions, checks and defaults that run as
// the restoring superuser, and its rolesv7.sql the logins and their rights: an archive that another OS user
// could have changed (or swapped for one of their own) would hand them the server. Such an archive is refused
// before anything is extracted or dropped, in every place a restore starts from.
//
//     if (const QString no = v7::motivoRespaldoAjeno(archivo); !no.isEmpty()) { refuse(no); }
#pragma once

#include <QString>

namespace v7 {

// Empty when archivo may be restored: it is a regular file of root (or of this program's user) that nobody
// else may write, and so is every folder of its path (reached without following a link that someone else could
// have planted; a link is followed to its target): owned by root or this user, and not writable by group or
// others unless it has the sticky bit (they may then change only their own files). Else the Spanish message,
// naming the file or folder and saying to copy the archive into a folder only root may write.
QString motivoRespaldoAjeno(const QString& archivo);

} // namespace v7
