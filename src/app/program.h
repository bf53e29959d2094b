// The program's entry, shared by both builds' main(): the platform's window
// backend (CreateWindowBackend, linked in from app/win32 or app/term) is
// the only thing that differs.
#pragma once

namespace versao {

// The program from start to end: one run per installation folder, the
// application title, the update window, the message loop, and the update on
// the window's first activation. Returns the exit code, 0 whenever the
// message loop ends.
int RunVersao();

}  // namespace versao
