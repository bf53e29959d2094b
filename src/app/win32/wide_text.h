/*
 * Declares string conversions in both directions between narrow and wide text.
 */
#pragma once

#include <string>

namespace versao {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

}  // namespace versao
