// A moment written as the manifest writes it: "YYYY-MM-DDTHH:MM:SSZ", UTC,
// one spelling per moment, so that the text reads back to the same seconds
// and the seconds write back to the same text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace versao {

// Seconds since 1970-01-01T00:00:00Z of `text`, or nothing when it is not
// exactly that form with a date of the calendar (years 1970 to 9999, no
// 29 February outside leap years), hours 00 to 23, minutes and seconds 00 to
// 59 (no leap second).
std::optional<std::int64_t> ParseUtcTime(std::string_view text);

// The text of a moment from 1970 to the end of 9999, as ParseUtcTime reads
// it.
std::string FormatUtcTime(std::int64_t seconds_since_epoch);

}  // namespace versao
