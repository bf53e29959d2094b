#include "platform/secret.h"

namespace versao {

// Writes through a volatile pointer so that the compiler cannot drop the
// stores as dead: the string is about to be released or reused.
void WipeSecret(std::string& text) {
  WipeBytes(text.data(), text.size());
  text.clear();
}

void WipeBytes(void* bytes, std::size_t size) {
  volatile char* each = static_cast<char*>(bytes);
  for (std::size_t i = 0; i < size; ++i) each[i] = 0;
}

}  // namespace versao
