// What a started program may inherit: nothing of the updater's. The FTP
// connection is logged in with the month's password; a child holding it
// would keep it open, and usable, after the updater has gone.
#pragma once

#include <cstdint>

namespace versao {

// Keeps a socket or file handle (a POSIX descriptor, a Windows SOCKET or
// HANDLE) out of every program started from now on.
void KeepFromChildren(std::uintptr_t native_handle);

}  // namespace versao
