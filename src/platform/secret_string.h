// A text that holds a secret (a password): its bytes are wiped whenever it
// lets go of them, so that a copy never outlives its holder in freed memory.
#pragma once

#include <string>
#include <utility>

#include "platform/secret.h"

namespace versao {

class SecretString {
 public:
  SecretString() = default;
  // The caller wipes its own copy of `text` when it held the secret.
  SecretString(const std::string& text) : text_(text) {}  // NOLINT: used like a string
  SecretString(const char* text) : text_(text) {}         // NOLINT
  SecretString(const SecretString& other) : text_(other.text_) {}
  // A moved short string keeps its characters in the object it left, so the
  // text is copied and the source wiped instead.
  SecretString(SecretString&& other) : text_(other.text_) { WipeSecret(other.text_); }
  SecretString& operator=(const SecretString& other) {
    if (this != &other) Assign(other.text_);
    return *this;
  }
  SecretString& operator=(SecretString&& other) {
    if (this != &other) {
      Assign(other.text_);
      WipeSecret(other.text_);
    }
    return *this;
  }
  SecretString& operator=(const std::string& text) {
    Assign(text);
    return *this;
  }
  SecretString& operator=(const char* text) {
    Assign(text);
    return *this;
  }
  ~SecretString() { WipeSecret(text_); }

  const std::string& str() const { return text_; }
  operator const std::string&() const { return text_; }  // NOLINT: used like a string
  bool empty() const { return text_.empty(); }
  void Wipe() { WipeSecret(text_); }

  friend bool operator==(const SecretString& a, const SecretString& b) {
    return a.text_ == b.text_;
  }
  friend bool operator==(const SecretString& a, const std::string& b) { return a.text_ == b; }
  friend bool operator==(const SecretString& a, const char* b) { return a.text_ == b; }

 private:
  // The old bytes are wiped before the buffer is reused or released.
  void Assign(const std::string& text) {
    WipeSecret(text_);
    text_ = text;
  }

  std::string text_;
};

}  // namespace versao
