// What the update run needs of the update window. The window implements it;
// tests record it.
#pragma once

#include <cstdint>
#include <string>

namespace versao {

class UpdateShell {
 public:
  virtual ~UpdateShell() = default;

  virtual void SetCaption(const std::string& text) = 0;
  // Handles every queued window event and returns without waiting.
  virtual void ProcessMessages() = 0;
  virtual void ShowProgressBar() = 0;
  // Throws EInvalidOperation "TProgressBar property out of range" below 0.
  virtual void SetProgressMax(std::int32_t value) = 0;
  virtual void SetProgressPosition(std::int32_t value) = 0;
  // The modal box with the application title; returns when dismissed.
  virtual void ShowMessage(const std::string& text) = 0;
  // Asks the application to end; returns at once.
  virtual void Terminate() = 0;
};

// The low 32 bits of a 64-bit count, read as a signed number: how sizes and
// work counts reach the bar.
inline std::int32_t LowSigned32(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

}  // namespace versao
