#include "platform/inheritance.h"

#include <windows.h>

namespace versao {

// Programs are started without inheriting handles at all; this holds the
// handle back even from a start that asks for inheritance.
void KeepFromChildren(std::uintptr_t native_handle) {
  SetHandleInformation(reinterpret_cast<HANDLE>(native_handle), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace versao
