// The options of a maker's command, one table row each. The table is the one
// place that reads them and that writes their part of --help, so an option
// cannot be taken without its help, nor named twice in different ways.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace versao {

enum class OptionKind {
  kFlag,          // --dry-run
  kText,          // --signing-key KEY
  kNumber,        // --keep N, within [lowest, highest]
  kPath,          // --history DIR, a path as the commands take them (UTF-8)
  kRepeatedText,  // --NAME VALUE as often as given, kept in order
};

struct ToolOption {
  const char* name = "";  // "--keep"
  OptionKind kind = OptionKind::kFlag;
  const char* value = "";  // the value as help names it ("N", "DIR"); "" for a flag
  const char* help = "";   // lines ending in "\n", without indentation
  // What applies without the option, as help says it; "" for nothing said.
  const char* default_text = "";
  // kNumber only: the number without the option (help says it), its range,
  // what it counts, and whether a leading zero is refused ("007").
  std::optional<std::int64_t> default_number = std::nullopt;
  std::int64_t lowest = 0;
  std::int64_t highest = 0;
  const char* unit = "";  // "seconds": "takes a number of seconds from 1 to 3600"
  bool plain_digits = false;
};

using ToolOptionTable = std::span<const ToolOption>;

// `--timeout SECONDS`, the same row for every command that talks to a server.
inline constexpr ToolOption kTimeoutOption = {
    .name = "--timeout",
    .kind = OptionKind::kNumber,
    .value = "SECONDS",
    .help = "bounds each wait for the server.\n",
    .default_text = "the updater's own, for a reply and for data",
    .lowest = 1,
    .highest = 3600,
    .unit = "seconds"};

// What a command was given: its options by name, and the other arguments in
// order.
class ToolArguments {
 public:
  bool Has(const std::string& name) const { return values_.count(name) != 0; }
  // The value given; empty when the option was not.
  std::string Text(const std::string& name) const;
  // The number given, else the row's default_number.
  std::optional<std::int64_t> Number(const std::string& name) const;
  // Every value of a repeated option, in the order given.
  std::vector<std::string> Texts(const std::string& name) const;
  const std::vector<std::string>& Positional() const { return positional_; }

 private:
  friend std::string ReadToolArguments(const std::vector<std::string>& args, ToolOptionTable table,
                                       ToolArguments& out);
  std::map<std::string, std::vector<std::string>> values_;
  std::map<std::string, std::int64_t> numbers_;
  std::vector<std::string> positional_;
};

// Reads `args` against `table`: every argument that starts with "--" is an
// option of the table, its value (if its kind takes one) the next argument.
// Empty when they read; else the usage error, on one line: an unknown option,
// a missing value, a number that is not one or is out of its range, an option
// given twice that is not repeated text.
std::string ReadToolArguments(const std::vector<std::string>& args, ToolOptionTable table,
                              ToolArguments& out);

// The options' part of --help: per row "  NAME VALUE" and its help, the
// range of a number and what applies without it.
std::string ToolOptionsHelp(ToolOptionTable table);

}  // namespace versao
