// versao.state sits in a folder that anyone with access to the installation
// may write to, and what it holds decides which keys and servers the updater
// trusts: a state it takes holds only what an accepted manifest could have
// left there, within the manifest's bounds, and it is exactly the text the
// writer makes of it (CR LF aside), so no two texts read as one state.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "server/host_name.h"
#include "server/release/install_state.h"
#include "server/release/install_state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace versao;
  const std::string_view text = AsText(data, size);
  const auto state = ParseInstallState(text);
  if (!state) return 0;
  FuzzCheck(state->serial >= 0, "a serial is not negative");
  FuzzCheck(!state->bucket || (*state->bucket >= 0 && *state->bucket < kBuckets),
            "a bucket is from 0 to 99");
  FuzzCheck(state->keys.size() <= kMaxManifestKeys, "keys are bounded");
  for (const std::string& key : state->keys) {
    FuzzCheck(IsManifestKey(key), "a key is a P-256 key in the accepted form");
  }
  FuzzCheck(state->servers.size() <= kMaxManifestServers, "servers are bounded");
  for (const ManifestServer& server : state->servers) {
    FuzzCheck(IsPlainHost(server.host), "a server's host is plain");
    FuzzCheck(server.port >= 1 && server.port <= 65535, "a port is from 1 to 65535");
    FuzzCheck(server.pins.size() <= kMaxServerPins, "a server's pins are bounded");
  }
  const std::string written = FormatInstallState(*state);
  FuzzCheck(written.size() <= kMaxStateBytes, "what is written fits the file's cap");
  FuzzCheck(ParseInstallState(written) == state,
            "a state writes back to a text that reads the same");
  if (text.find('\r') == std::string_view::npos) {
    FuzzCheck(written == text, "a state has one spelling");
  }
  return 0;
}
