// Where the lines of doctor, publish, verify and check go: as text for a
// person ("ok: ...", "failed: ..."), or with --json as one JSON object per
// line for a script, the last one the result:
//   {"kind":"ok","text":"..."}            (ok, warning, failed, skipped, say, progress)
//   {"kind":"result","exit":N,"reason":"..."}
// With --json nothing else goes to standard output.
#pragma once

#include <string>
#include <string_view>

namespace versao {

enum class LineKind { kOk, kWarning, kFailed, kSkipped, kSay, kProgress };

// Chosen once per run, before the command's first line.
void SetJsonLines(bool on);
bool JsonLines();

// `text` as a JSON string, quotes included: quotes, backslashes and control
// characters escaped, and bytes that are not well-formed UTF-8 made U+FFFD,
// so that whatever a server sent the line stays valid JSON.
std::string JsonString(std::string_view text);

// One line on standard output: "ok: TEXT" (TEXT alone for kSay), or its JSON
// object. A progress line goes to standard error unless it is JSON.
void PrintLine(LineKind kind, const std::string& text);

// The run's last line with --json (nothing otherwise): its exit code and the
// reason it stopped, empty when it ended well. At most once per run.
void PrintResult(int exit_code, const std::string& reason);

// The reason a command said on standard error last, for the result line.
void NoteReason(const std::string& reason);
const std::string& NotedReason();

}  // namespace versao
