// Where this user's local sockets live: the session's runtime folder
// ($XDG_RUNTIME_DIR, else /run/user/<uid>) when it is the user's own and
// closed to others; otherwise a folder of ours in /tmp, "tavrine-<uid>",
// owned by the user with mode 0700. Another user can make that name first:
// such a folder is passed over for a fresh one, "tavrine-<uid>-XXXXXX",
// that every program of the same user finds again by the same owner and
// mode check, so a squatter neither receives what the user's programs send
// nor locks them out. It only finds and makes folders; the sockets in them
// are their owners' business.
#pragma once

#include <QString>

namespace tavrine::UserRuntimeFolder {

// The folder, made first when there is none yet (a server about to
// listen); empty when no private folder can be had.
QString make();
// The folder as it stands, never made (a client looking for a server);
// empty when there is none.
QString find();
// A folder, not a link, owned by this process's real user, that nobody
// else may enter or write.
bool isPrivate(const QString &path);

} // namespace tavrine::UserRuntimeFolder
