// The serial of a new manifest. Installations refuse a manifest whose
// serial is not above the one they hold, so a serial must only rise: above
// what every destination's manifest says, above what publish last put on
// each (the maker's record, which outlives a server that lost its
// manifest), and not below an installation's versao.state. A serial far
// above the last, or one that leaves no room for a later release, locks
// installations out for good, so it is refused unless asked for by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/release/release_manifest.h"
#include "tools/support/tool_options.h"

namespace versao {

// The rows of the options that choose it, the same for publish and resign.
inline constexpr ToolOption kSerialOption = {
    .name = "--serial",
    .kind = OptionKind::kNumber,
    .value = "N",
    .help =
        "the new manifest's serial, instead of one above the last. It must\n"
        "still rise above every destination's manifest and the serial last\n"
        "published there, and not fall below --state or the versao.state\n"
        "beside --settings; needed for a rise of more than 1000.\n",
    .lowest = 1,
    .highest = kHighestSerial,
    .plain_digits = true};
inline constexpr ToolOption kStateOption = {
    .name = "--state",
    .kind = OptionKind::kPath,
    .value = "FILE",
    .help =
        "an installation's versao.state: the serial does not go below its\n"
        "serial (as with the versao.state beside --settings).\n"};

// Most a serial may rise above the last one without --serial.
inline constexpr std::int64_t kMostSerialJump = 1000;

struct SerialFloor {
  // The highest serial of the destinations' manifests; nothing: none holds one.
  std::optional<std::int64_t> server;
  // The highest serial publish recorded for the destinations; nothing: none.
  std::optional<std::int64_t> recorded;
  std::string record_path;  // where that record is, for the lines
  // The highest serial an installation's versao.state holds (0: none given).
  std::int64_t installed = 0;
  // --serial N.
  std::optional<std::int64_t> asked;
};

// The new serial; 0 with the reason in `refused` when there is none to give.
std::int64_t ChooseSerial(const SerialFloor& floor, std::string& refused);

}  // namespace versao
