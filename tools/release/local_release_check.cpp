/*
 * Checks a signed manifest first and the files it lists second, reporting each result through
 * `lines`. CheckLocalRelease runs its gates in order: signature size, text size, signature, parse.
 * Each of these ends the check with no manifest. Once the text has parsed, the entries go one by
 * one to CheckFile, whose failures are recorded without stopping the rest. A returned manifest
 * therefore means it was signed and readable, not that its files matched: that is known only from
 * `lines`.
 */
#include "tools/release/local_release_check.h"

#include <filesystem>
#include <iostream>

#include "platform/files.h"
#include "platform/pe_version.h"
#include "platform/sha256.h"
#include "server/release/installation_names.h"
#include "tools/release/release_manifest_making.h"
#include "tools/release/release_version.h"
#include "tools/support/command_support.h"
#include "tools/support/line_output.h"

namespace versao {

namespace {

// Compares in the order presence, size, digest, version and returns at the first mismatch, so one
// entry adds at most one failure. The size goes before the digest because it needs no reading of
// the content.
void CheckFile(const LocalReleaseCheck& check, const ManifestFile& entry, CheckLines& lines) {
  const std::string path = LocalPathOf(check.folder, entry.path);
  // With an error_code, file_size reports a missing file here instead of throwing.
  std::error_code error;
  const auto size = std::filesystem::file_size(PathFromUtf8(path), error);
  if (error) {
    if (check.missing_fails) {
      lines.Fail(entry.path + " is listed, but " + Quoted(path) + " is not there");
    } else {
      // A skipped file is printed but not recorded in `lines`.
      PrintLine(LineKind::kSkipped, entry.path + " (" + Quoted(path) + " is not here)");
    }
    return;
  }
  if (static_cast<std::int64_t>(size) != entry.size) {
    lines.Fail(Quoted(path) + " has " + std::to_string(size) + " bytes; the manifest lists " +
               std::to_string(entry.size) + " for " + entry.path +
               " (the updater would refuse it)");
    return;
  }
  const std::optional<Bytes> digest = Sha256OfFile(path);
  // The placeholder is not hexadecimal, so an unreadable file cannot equal a listed digest and
  // fails as a mismatch below.
  const std::string sha256 = digest ? Sha256Hex(*digest) : std::string("(unreadable)");
  if (sha256 != entry.sha256) {
    lines.Fail(Quoted(path) + " does not match " + entry.path + ": its SHA-256 is " + sha256 +
               ", the manifest lists " + entry.sha256 + " (the updater would refuse it)");
    return;
  }
  // ManifestVersionText also fills the version in ReadVersions, so a file without a version gets
  // the same text on both sides.
  const std::string version = ManifestVersionText(PeFileVersionOfFile(path));
  if (version != entry.version) {
    lines.Fail(Quoted(path) + " has the file version " + version + "; the manifest says " +
               entry.version + " for " + entry.path);
    return;
  }
  lines.Ok(entry.path + " matches " + Quoted(path) + " (" + std::to_string(size) +
           " bytes, SHA-256, version " + version + ")");
  // Reached only when the file matched its entry.
  if (entry.path == kNewBuildPath && !check.installed_application.empty()) {
    const VersionVerdict verdict =
        CompareWithInstalled(path, Quoted(path), check.installed_application);
    if (verdict.older) {
      lines.Fail(verdict.text);
    } else {
      lines.Ok(verdict.text);
    }
  }
}

}  // namespace

std::optional<ReleaseManifest> CheckLocalRelease(const LocalReleaseCheck& check,
                                                 const std::string& text, const Bytes& signature,
                                                 const std::vector<Bytes>& keys,
                                                 CheckLines& lines) {
  // Both size limits are inclusive: exactly the maximum still passes.
  if (signature.empty() || signature.size() > kMaxManifestSignatureBytes) {
    lines.Fail("the manifest's signature has " + std::to_string(signature.size()) +
               " bytes; the updater takes 1 to " + std::to_string(kMaxManifestSignatureBytes));
    return std::nullopt;
  }
  if (text.size() > kMaxManifestBytes) {
    lines.Fail("the manifest has " + std::to_string(text.size()) +
               " bytes; the updater takes at most " + std::to_string(kMaxManifestBytes));
    return std::nullopt;
  }
  bool holds = false;
  // One key that holds is enough, and later keys are then not tried. With no keys at all, `holds`
  // stays false and the check fails.
  for (const Bytes& key : keys) {
    holds = holds || SystemSignatureChecker().VerifyBytes(text, signature, key);
  }
  if (!holds) {
    lines.Fail("the manifest's signature does not hold with " + check.key_origin +
               " (the updater refuses the release)");
    return std::nullopt;
  }
  lines.Ok("the manifest's signature holds");
  std::string why;
  std::optional<ReleaseManifest> manifest = ParseReleaseManifest(text, &why);
  if (!manifest) {
    lines.Fail("the manifest does not read: " + why + " (the updater refuses the release)");
    return std::nullopt;
  }
  lines.Ok("the manifest reads: serial " + std::to_string(manifest->serial) + ", " +
           std::to_string(manifest->files.size()) + " files");
  // Unlike the failures above, this one does not return: the listed files are still checked.
  if (manifest->Find(kNewBuildPath) == nullptr) {
    lines.Fail(std::string("the manifest has no entry for ") + kNewBuildPath +
               " (the updater refuses it)");
  }
  for (const ManifestFile& entry : manifest->files) CheckFile(check, entry, lines);
  return manifest;
}

}  // namespace versao
