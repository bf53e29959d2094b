// Reads the --json output of the maker's tool back: one flat object per line
// whose values are strings or whole numbers, strictly, so that a line a JSON
// reader would refuse fails the test.
#pragma once

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text.h"

namespace versao::testing {

using JsonObject = std::map<std::string, std::string>;

namespace json_detail {

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline std::optional<std::string> ReadString(const std::string& line, std::size_t& at) {
  if (at >= line.size() || line[at] != '"') return std::nullopt;
  std::string out;
  for (++at; at < line.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(line[at]);
    if (c == '"') {
      ++at;
      return IsWellFormedUtf8(out) ? std::optional(out) : std::nullopt;
    }
    if (c < 0x20) return std::nullopt;
    if (c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    if (++at >= line.size()) return std::nullopt;
    switch (line[at]) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        if (at + 4 >= line.size()) return std::nullopt;
        char32_t code = 0;
        for (int i = 1; i <= 4; ++i) {
          const int digit = HexValue(line[at + i]);
          if (digit < 0) return std::nullopt;
          code = code * 16 + static_cast<char32_t>(digit);
        }
        // The tool escapes only control characters: no surrogate pairs.
        if (code >= 0xD800 && code <= 0xDFFF) return std::nullopt;
        AppendUtf8(out, code);
        at += 4;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace json_detail

// The object on `line`, or nothing when it is not one (or holds a nested
// value, a fraction, a duplicate key or trailing bytes).
inline std::optional<JsonObject> ParseJsonLine(const std::string& line) {
  using json_detail::ReadString;
  JsonObject object;
  std::size_t at = 0;
  if (line.empty() || line[at++] != '{') return std::nullopt;
  for (;;) {
    const std::optional<std::string> key = ReadString(line, at);
    if (!key || at >= line.size() || line[at++] != ':') return std::nullopt;
    std::string value;
    if (at < line.size() && line[at] == '"') {
      const std::optional<std::string> text = ReadString(line, at);
      if (!text) return std::nullopt;
      value = *text;
    } else {
      const std::size_t start = at;
      if (at < line.size() && line[at] == '-') ++at;
      while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
      if (at == start) return std::nullopt;
      value = line.substr(start, at - start);
    }
    if (!object.emplace(*key, value).second) return std::nullopt;
    if (at >= line.size()) return std::nullopt;
    if (line[at] == '}') return at + 1 == line.size() ? std::optional(object) : std::nullopt;
    if (line[at++] != ',') return std::nullopt;
  }
}

// Every line of `output` as an object; a line that is not one is given as
// an object {"unreadable": LINE}.
inline std::vector<JsonObject> ParseJsonLines(const std::string& output) {
  std::vector<JsonObject> objects;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    const std::optional<JsonObject> object = ParseJsonLine(line);
    objects.push_back(object ? *object : JsonObject{{"unreadable", line}});
  }
  return objects;
}

}  // namespace versao::testing
