/*
 * Turns bytes into Base64 text and back, with decoding able to report failure.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace versao {

std::optional<std::vector<std::uint8_t>> Base64Decode(const std::string& text);
std::string Base64Encode(const std::vector<std::uint8_t>& bytes);

}  // namespace versao
