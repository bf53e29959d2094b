// The lines of a diagnosis ("ok: ...", "failed: ...", "skipped: ...
// (after ...)", "warning: ..."), one per check on stdout, as doctor and
// publish print them. No line ever shows the password it is told about.
#pragma once

#include <string>
#include <vector>

namespace versao {

class CheckLines {
 public:
  // Each secret told is kept from every line (the maker's password of each
  // destination, the installation's).
  void SetSecret(const std::string& secret);
  ~CheckLines();

  // A line that is not a check ("published: ...", "version: ..."), shown
  // as the checks are.
  void Say(const std::string& text);
  void Ok(const std::string& text);
  void Warn(const std::string& text);
  // A failed check; the checks that need it are skipped from now on, naming
  // `blocks` ("the failed login") when it is given.
  void Fail(const std::string& text, const std::string& blocks = std::string());
  // False, after a "skipped: WHAT (after ...)" line, when an earlier failure
  // keeps this check from running.
  bool CanRun(const std::string& what);
  // Lets later checks run again (another branch that does not need the
  // failed one).
  void Unblock() { blocker_.clear(); }

  int Failures() const { return failures_; }

  // The exit code a failure stands for (kExitLogin for a refused login...),
  // the first one told; a failed check without one exits kExitFailed.
  void Cause(int exit_code) {
    if (cause_ == 0) cause_ = exit_code;
  }
  // 0 without failures.
  int ExitCode() const;

 private:
  std::string Redacted(std::string text) const;

  std::vector<std::string> secrets_;
  std::string blocker_;
  int failures_ = 0;
  int cause_ = 0;
};

}  // namespace versao
