#include "tools/release/serial_choice.h"

#include <algorithm>

#include "server/release/release_manifest.h"
#include "tools/support/command_support.h"

namespace versao {

namespace {

std::string Text(std::int64_t serial) {
  return std::to_string(serial);
}

// Why `serial` cannot be given, or empty.
std::string BelowFloor(const SerialFloor& floor, std::int64_t serial) {
  if (floor.server && serial <= *floor.server) {
    return "serial " + Text(serial) + " is not above " + Text(*floor.server) +
           ", the serial the server's manifest holds";
  }
  if (floor.recorded && serial <= *floor.recorded) {
    return "serial " + Text(serial) + " is not above " + Text(*floor.recorded) +
           ", the serial publish last put on this server (recorded in " +
           Quoted(floor.record_path) +
           "): installations that took it refuse a lower one; give --serial above it";
  }
  if (serial < floor.installed) {
    return "serial " + Text(serial) + " is below " + Text(floor.installed) +
           ", the serial the installation's versao.state holds";
  }
  if (serial >= kHighestSerial) {
    return "serial " + Text(serial) +
           " leaves no room for a later release: installations could never move on from it";
  }
  return std::string();
}

}  // namespace

std::int64_t ChooseSerial(const SerialFloor& floor, std::string& refused) {
  const std::int64_t last = std::max(floor.server.value_or(0), floor.recorded.value_or(0));
  if (floor.asked) {
    refused = BelowFloor(floor, *floor.asked);
    return refused.empty() ? *floor.asked : 0;
  }
  const std::int64_t highest = std::max(last, floor.installed);
  if (highest >= kHighestSerial - 1) {
    refused = "the serial " + Text(highest) +
              " leaves no room for a later release: no serial can rise above it";
    return 0;
  }
  const std::int64_t serial = highest + 1;
  if ((floor.server || floor.recorded) && serial - last > kMostSerialJump) {
    refused = "serial " + Text(serial) + " would be " + Text(serial - last) + " above " +
              Text(last) + ", the last one published there (more than " + Text(kMostSerialJump) +
              "): give it with --serial if that is meant";
    return 0;
  }
  refused = BelowFloor(floor, serial);
  return refused.empty() ? serial : 0;
}

}  // namespace versao
