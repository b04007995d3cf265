// Stand-in for the desktop's system proxy until it exists: this program
// never sets it, so there is no backup to restore.
#pragma once

namespace tavrine::standin::SystemProxy {

inline bool hasStaleBackup()
{
    return false;
}
inline void restore()
{ }

} // namespace tavrine::standin::SystemProxy
