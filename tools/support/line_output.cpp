/*
 * Writes the run's lines either as text or as one JSON object each, by a mode set for the whole
 * process. A mutex keeps lines from different threads whole, and each is flushed at once, so a
 * reader on a pipe follows the run. A command's error functions leave their reason in NoteReason,
 * for whoever prints the result to pick up.
 */
#include "tools/support/line_output.h"

#include <cstdio>
#include <iostream>
#include <mutex>

#include "platform/text.h"

namespace versao {

namespace {

// The progress lines come from the status line's own thread.
std::mutex g_output;
bool g_json = false;
bool g_result_printed = false;
std::string g_reason;

const char* KindName(LineKind kind) {
  switch (kind) {
    case LineKind::kOk:
      return "ok";
    case LineKind::kWarning:
      return "warning";
    case LineKind::kFailed:
      return "failed";
    case LineKind::kSkipped:
      return "skipped";
    case LineKind::kSay:
      return "say";
    case LineKind::kProgress:
      return "progress";
  }
  return "say";
}

}  // namespace

// Also clears the last result and reason, so a further run in the same process starts afresh. It
// takes no lock, so call it before another thread prints.
void SetJsonLines(bool on) {
  g_json = on;
  g_result_printed = false;
  g_reason.clear();
}

bool JsonLines() {
  return g_json;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    // Moves `at` past what it read, while `start` keeps the beginning for the copy below.
    const std::optional<char32_t> code = NextUtf8CodePoint(text, at);
    if (!code) {
      AppendUtf8(out, 0xFFFD);
      continue;
    }
    const char32_t c = *code;
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      // The character's own bytes are copied, so valid UTF-8 beyond ASCII passes unescaped.
      out.append(text.substr(start, at - start));
    }
  }
  return out + "\"";
}

void PrintLine(LineKind kind, const std::string& text) {
  const std::lock_guard<std::mutex> lock(g_output);
  if (g_json) {
    std::cout << "{\"kind\":\"" << KindName(kind) << "\",\"text\":" << JsonString(text) << "}\n"
              << std::flush;
    return;
  }
  // Kept off standard output, so that a text report redirected to a file holds no progress.
  if (kind == LineKind::kProgress) {
    std::cerr << text << "\n" << std::flush;
    return;
  }
  if (kind != LineKind::kSay) std::cout << KindName(kind) << ": ";
  std::cout << text << "\n" << std::flush;
}

void PrintResult(int exit_code, const std::string& reason) {
  const std::lock_guard<std::mutex> lock(g_output);
  // The first result wins: an interruption that has printed its own is not followed by a second
  // one.
  if (!g_json || g_result_printed) return;
  g_result_printed = true;
  std::cout << "{\"kind\":\"result\",\"exit\":" << exit_code
            << ",\"reason\":" << JsonString(exit_code == 0 ? std::string() : reason) << "}\n"
            << std::flush;
}

void NoteReason(const std::string& reason) {
  g_reason = reason;
}

const std::string& NotedReason() {
  return g_reason;
}

}  // namespace versao
