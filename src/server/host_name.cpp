/*
 * Decides by spelling alone whether a text may stand as a host. A colon sends the text to the IPv6
 * reader and nowhere else; without one it is tried as IPv4 first and as a DNS name after that. The
 * readers cut pieces off the front of their own view of the text, and the IPv6 reader hands a
 * dotted tail back to the IPv4 one.
 */
#include "server/host_name.h"

#include <cstddef>

namespace versao {

namespace {

constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLabel = 63;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsLetterOrDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsIpv4(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    // The first three parts need a dot after them and the fourth must have none: "1.2.3" fails at
    // its third part, and "1.2.3.4.5" at its fourth, where a dot is still found.
    if ((part < 3) == (dot == std::string_view::npos)) return false;
    const std::string_view number = text.substr(0, dot);
    // Three digits at most keep the sum below at 999 or less, so it cannot overflow.
    if (number.empty() || number.size() > 3 || (number.size() > 1 && number[0] == '0')) {
      return false;
    }
    int value = 0;
    for (const char c : number) {
      if (!IsDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    text.remove_prefix(part < 3 ? dot + 1 : text.size());
  }
  return true;
}

// Counts the 16-bit groups of one side of an IPv6 literal ("" is none); the
// last group of the address may be an IPv4 literal, which counts two.
bool Ipv6Groups(std::string_view text, bool holds_the_end, int& count) {
  count = 0;
  if (text.empty()) return true;
  for (;;) {
    const std::size_t colon = text.find(':');
    const std::string_view group = text.substr(0, colon);
    if (colon == std::string_view::npos && holds_the_end &&
        group.find('.') != std::string_view::npos) {
      if (!IsIpv4(group)) return false;
      count += 2;
      return true;
    }
    if (group.empty() || group.size() > 4) return false;
    for (const char c : group) {
      if (!IsHexDigit(c)) return false;
    }
    ++count;
    if (colon == std::string_view::npos) return true;
    text.remove_prefix(colon + 1);
  }
}

bool IsIpv6(std::string_view text) {
  const std::size_t gap = text.find("::");
  int head = 0;
  int tail = 0;
  if (gap == std::string_view::npos) return Ipv6Groups(text, true, head) && head == 8;
  // A second "::" leaves an empty group on its side, which Ipv6Groups refuses.
  return Ipv6Groups(text.substr(0, gap), false, head) &&
         Ipv6Groups(text.substr(gap + 2), true, tail) && head + tail <= 7;
}

bool IsDnsName(std::string_view text) {
  if (text.size() > kMaxHostName) return false;
  bool all_digits = false;
  for (;;) {
    const std::size_t dot = text.find('.');
    const std::string_view label = text.substr(0, dot);
    if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-') {
      return false;
    }
    // Starts again at each label, so that only the last one decides: "1.example" passes and
    // "example.1" does not.
    all_digits = true;
    for (const char c : label) {
      if (!IsLetterOrDigit(c) && c != '-') return false;
      all_digits = all_digits && IsDigit(c);
    }
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  // A name whose last label is a number is an address written wrongly.
  return !all_digits;
}

}  // namespace

bool IsPlainHost(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return IsIpv6(host);
  return IsIpv4(host) || IsDnsName(host);
}

}  // namespace versao
