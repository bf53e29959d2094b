#include "platform/secret.h"

namespace versao {

// Writes through a volatile pointer so that the compiler cannot drop the
// stores as dead: the string is about to be released or reused.
void WipeSecret(std::string& text) {
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
}

}  // namespace versao
