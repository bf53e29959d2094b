#pragma once

namespace versao {

// The program from start to end on the given window backend: title, update
// window, message loop, and the update on the window's first activation.
// Returns the exit code, 0 whenever the message loop ends.
int RunVersao();

}  // namespace versao
