/*
 * Rewrites a settings file so that the passwords in it are protected at rest or, where the system
 * cannot do that, narrows the file to its owner. ProtectCommand checks the arguments and picks the
 * way: ProtectPasswords or RestrictFile. Both read the whole file first and refuse one that
 * UnreadableLines objects to, before anything is changed. ProtectPasswords then builds the new
 * text in memory, reads it back as settings and writes it only when the passwords come out the
 * same.
 */
#include "tools/commands/protect_command.h"

#include <iostream>
#include <optional>

#include "platform/failures.h"
#include "platform/file_writes.h"
#include "platform/files.h"
#include "platform/secret.h"
#include "server/settings/update_settings.h"
#include "tools/commands/settings_rewrite.h"
#include "tools/support/command_support.h"

namespace versao {

namespace {

const CommandHelp kHelp = {
    "protect", "versao.ini",
    "Protects the passwords of a settings file at rest; run it at install time.\n"
    "On Windows every clear ServerPassword1..8 value becomes \"dpapi:\" followed\n"
    "by a DPAPI blob of machine scope (readable by this computer only), in place:\n"
    "the new file is written beside the old one and then replaces it, so a\n"
    "failure half-way loses nothing; comments, order and line endings stay.\n"
    "Values already protected are left as they are.\n"
    "Where passwords cannot be protected (Linux) it makes the file readable and\n"
    "writable by its owner only (mode 0600) and says so.\n"
    "Either way a file the updater cannot read line by line (no [update]\n"
    "section, not UTF-8, a line without \"=\") is refused and left as it is.\n"};

// Holds file texts that carry passwords and wipes them when done.
struct SecretTexts {
  std::string before;
  std::string after;
  // Being a destructor, it also covers the early returns of ProtectPasswords, such as a refused
  // file or a failed write.
  ~SecretTexts() {
    WipeSecret(before);
    WipeSecret(after);
  }
};

// A file whose lines the updater cannot all read (no [update] section, not
// UTF-8, a line without "=") is not rewritten blind, nor declared fit: the
// first such problem, or nothing.
std::optional<std::string> UnreadableLines(const std::string& contents, const std::string& path) {
  // Whatever the month, every slot is compared afterwards.
  const SettingsReading reading = ReadUpdateSettings(contents, path, 1);
  // A problem that names a key concerns one setting and is passed over; only one with an empty key
  // that also blocks the update stops the command.
  for (const SettingsProblem& problem : reading.problems) {
    if (problem.key.empty() && problem.blocks_update) return problem.text;
  }
  return std::nullopt;
}

int RestrictFile(const std::string& path) {
  SecretText contents;
  if (!ReadWholeFile(path, contents.text)) return Failed(kHelp, "cannot read " + Quoted(path));
  if (auto why = UnreadableLines(contents.text, path)) return Failed(kHelp, *why);
  // Asked only after the file was read and its lines checked, so a broken file is refused here too
  // instead of being reported as "nothing to do".
  if (!FilesHaveModes()) {
    std::cout << "ok: nothing to do for " << Quoted(path)
              << "; this system neither protects passwords nor has file modes\n";
    return kExitOk;
  }
  try {
    RestrictToOwner(path);
  } catch (const Exception& failure) {
    return Failed(kHelp, failure.Message());
  }
  std::cout << "ok: " << Quoted(path) << " is now readable and writable by its owner only "
            << "(mode 0600); passwords stay in clear, as this system cannot protect them\n";
  return kExitOk;
}

int ProtectPasswords(const std::string& path) {
  SecretTexts texts;
  if (!ReadWholeFile(path, texts.before)) return Failed(kHelp, "cannot read " + Quoted(path));
  if (auto why = UnreadableLines(texts.before, path)) return Failed(kHelp, *why);
  // The passwords as they stand, kept to compare with those of the rewritten text. Both readings
  // use month 1, so that they can differ only through the text.
  const SettingsReading before = ReadUpdateSettings(texts.before, path, 1);
  RewrittenSettings rewritten;
  try {
    rewritten = ProtectClearPasswords(texts.before, ProtectPassword);
  } catch (const Exception& failure) {
    return Failed(kHelp, failure.Message());
  }
  // From here texts owns the new text, so it is wiped together with the old one.
  texts.after = std::move(rewritten.contents);
  // With nothing converted the file is not written at all, so a second run over a file already
  // protected leaves it untouched.
  if (rewritten.protected_count == 0) {
    std::cout << "ok: no clear password in " << Quoted(path) << "; nothing changed\n";
    return kExitOk;
  }
  // The new text must give the updater the very same passwords, or the old
  // file stays.
  const SettingsReading after = ReadUpdateSettings(texts.after, path, 1);
  if (after.settings.ServerPasswords != before.settings.ServerPasswords) {
    return Failed(kHelp, "the protected passwords do not read back the same; " + Quoted(path) +
                             " is unchanged");
  }
  try {
    WriteFileAtomically(path, texts.after);
  } catch (const Exception& failure) {
    return Failed(kHelp, failure.Message() + "; " + Quoted(path) + " is unchanged");
  }
  std::cout << "ok: protected " << rewritten.protected_count
            << (rewritten.protected_count == 1 ? " password" : " passwords") << " in "
            << Quoted(path) << " (DPAPI, machine scope)\n";
  return kExitOk;
}

}  // namespace

int ProtectCommand(const std::vector<std::string>& args) {
  if (PrintHelpIfAsked(args, kHelp)) return kExitOk;
  if (args.size() != 1) return UsageError(kHelp, "expects one argument, the settings file");
  const std::string& path = args[0];
  if (!PathExists(path)) return Failed(kHelp, "cannot find " + Quoted(path));
  return PasswordsCanBeProtected() ? ProtectPasswords(path) : RestrictFile(path);
}

}  // namespace versao
