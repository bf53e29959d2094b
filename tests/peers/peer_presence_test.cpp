// A missing FTP server skips the peer tests on a developer's machine, but
// fails them where CI is set: CI installs the servers, and ctest counts a
// skipped test as passed.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "support/system/ftp_peers.h"

namespace versao::testing {
namespace {

class MissingPeer : public FtpPeer {
 protected:
  bool Launch(const std::string&, std::string& why_not) override {
    why_not = "the server is not installed";
    return false;
  }
};

// Sets CI (or clears it) for one scope.
class ScopedCi {
 public:
  explicit ScopedCi(const char* value) {
    if (const char* old = std::getenv("CI")) old_ = old;
    if (value != nullptr) {
      ::setenv("CI", value, 1);
    } else {
      ::unsetenv("CI");
    }
  }
  ~ScopedCi() {
    if (old_) {
      ::setenv("CI", old_->c_str(), 1);
    } else {
      ::unsetenv("CI");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(PeerPresence, AMissingServerFailsOnlyWhereCiIsSet) {
  MissingPeer peer;
  std::string why_not;
  {
    ScopedCi ci("1");
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(peer.Start("/nonexistent", why_not)),
                            "the server is not installed (CI is set");
  }
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(unset == nullptr ? "CI not set" : "CI empty");
    ScopedCi ci(unset);
    EXPECT_FALSE(PeersRequired());
    EXPECT_FALSE(peer.Start("/nonexistent", why_not));
    EXPECT_EQ(why_not, "the server is not installed");
  }
}

}  // namespace
}  // namespace versao::testing
