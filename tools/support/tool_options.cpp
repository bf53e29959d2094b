/*
 * Reads a command's arguments against a table of options, and prints the help from the same table,
 * so ranges and defaults shown are those applied. Reading first fills in the default numbers, then
 * walks the arguments once, and returns an error text, or an empty one when all were taken. Texts
 * and numbers live in separate maps keyed by the option's name with its dashes, which is also how
 * callers ask for them.
 */
#include "tools/support/tool_options.h"

#include <charconv>

namespace versao {

namespace {

// Help lines start here, as the commands' other help does.
constexpr std::size_t kHelpColumn = 12;

// The pointer refers into the table, which must outlive its use.
const ToolOption* Find(ToolOptionTable table, const std::string& name) {
  for (const ToolOption& option : table) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

std::string RangeError(const ToolOption& option) {
  std::string text = std::string(option.name) + " takes a number ";
  if (*option.unit != '\0') text += std::string("of ") + option.unit + " ";
  return text + "from " + std::to_string(option.lowest) + " to " + std::to_string(option.highest);
}

bool ReadNumber(const ToolOption& option, const std::string& value, std::int64_t& number) {
  const char* end_of_text = value.data() + value.size();
  // from_chars skips no blanks, takes no plus sign and stops at the first character that does not
  // fit: "12x" leaves `end` before the x and is refused, as is a number too large for 64 bits.
  const auto [end, error] = std::from_chars(value.data(), end_of_text, number);
  if (value.empty() || error != std::errc() || end != end_of_text) return false;
  // For options where the written form counts: "0" passes, "007" does not.
  if (option.plain_digits && value.size() > 1 && value[0] == '0') return false;
  return number >= option.lowest && number <= option.highest;
}

}  // namespace

std::string ToolArguments::Text(const std::string& name) const {
  const auto found = values_.find(name);
  // A flag is stored with no values, so it gives the same empty text as an option that was not
  // given.
  return found == values_.end() || found->second.empty() ? std::string() : found->second.back();
}

std::optional<std::int64_t> ToolArguments::Number(const std::string& name) const {
  const auto found = numbers_.find(name);
  if (found == numbers_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> ToolArguments::Texts(const std::string& name) const {
  const auto found = values_.find(name);
  return found == values_.end() ? std::vector<std::string>() : found->second;
}

std::string ReadToolArguments(const std::vector<std::string>& args, ToolOptionTable table,
                              ToolArguments& out) {
  out = ToolArguments();
  for (const ToolOption& option : table) {
    // Set before the arguments are read, so that a number given on the command line replaces it.
    if (option.default_number) out.numbers_[option.name] = *option.default_number;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only two dashes make an option; "-5" or "-x" counts as positional.
    if (arg.rfind("--", 0) != 0) {
      out.positional_.push_back(arg);
      continue;
    }
    const ToolOption* option = Find(table, arg);
    if (option == nullptr) return "unknown option: " + arg;
    if (out.Has(arg) && option->kind != OptionKind::kRepeatedText) {
      return arg + " may be given only once";
    }
    // Creates the entry even for a flag, which has nothing else to mark that it was given.
    std::vector<std::string>& values = out.values_[arg];
    if (option->kind == OptionKind::kFlag) continue;
    if (i + 1 >= args.size()) {
      if (option->kind == OptionKind::kNumber) return RangeError(*option);
      return arg + " takes " + option->value;
    }
    // Taken as it stands, even when it begins with dashes, so an option without its value swallows
    // the next option's name.
    const std::string& value = args[++i];
    if (option->kind == OptionKind::kNumber) {
      std::int64_t number = 0;
      if (!ReadNumber(*option, value, number)) return RangeError(*option);
      out.numbers_[arg] = number;
    }
    values.push_back(value);
  }
  return std::string();
}

std::string ToolOptionsHelp(ToolOptionTable table) {
  std::string text;
  const std::string indent(kHelpColumn, ' ');
  for (const ToolOption& option : table) {
    std::string label = std::string("  ") + option.name;
    if (*option.value != '\0') label += std::string(" ") + option.value;
    std::string lines = option.help;
    // A number from 1 to 600 with default 120 ends its help with "(1 to 600; default: 120)"; for a
    // repeated text the remark below replaces any default.
    std::string note;
    if (option.kind == OptionKind::kNumber) {
      note = std::to_string(option.lowest) + " to " + std::to_string(option.highest);
    }
    std::string default_text = option.default_text;
    if (default_text.empty() && option.default_number) {
      default_text = std::to_string(*option.default_number);
    }
    if (!default_text.empty()) {
      note += (note.empty() ? "default: " : "; default: ") + default_text;
    }
    if (option.kind == OptionKind::kRepeatedText) note = "may be given more than once";
    // Relies on the help text ending in a line break; the note then gets a line of its own.
    if (!note.empty()) lines += "(" + note + ")\n";
    bool first = true;
    std::size_t start = 0;
    while (start < lines.size()) {
      std::size_t end = lines.find('\n', start);
      if (end == std::string::npos) end = lines.size();
      const std::string line = lines.substr(start, end - start);
      // The label needs at least one blank before the help column: "  --port N" has 10 characters
      // and shares its line after two blanks, while "  --timeout N" has 13 and stands alone above
      // its help.
      if (first && label.size() < kHelpColumn) {
        text += label + std::string(kHelpColumn - label.size(), ' ') + line + "\n";
      } else {
        if (first) text += label + "\n";
        text += indent + line + "\n";
      }
      first = false;
      start = end + 1;
    }
  }
  return text;
}

}  // namespace versao
