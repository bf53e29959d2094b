// Symbolic links for the presence tests, made the way each system makes them.
#pragma once

#include <string>

namespace versao::testing {

// Makes `link` point at `target` (a folder when `folder`); false when this
// system or user cannot make links, or the link does not show up after (Wine
// reports success and makes nothing).
bool MakeLink(const std::string& target, const std::string& link, bool folder);

}  // namespace versao::testing
