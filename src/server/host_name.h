// Which host names a server may be given by a text we did not type
// ourselves (a manifest's server line, the installation's recorded
// servers). One strict reading, the same on every build, so that a server
// one installation takes is taken by all, and no name reaches the resolver
// that it would read in a system's own way (a port, a zone, "1.2.3").
#pragma once

#include <string_view>

namespace versao {

// True for a DNS name (labels of letters, digits and "-" apart by dots, none
// empty or longer than 63, none starting or ending with "-", 253 characters
// at most, the last label not all digits), an IPv4 literal (four decimal
// numbers 0 to 255 without leading zeros) or an IPv6 literal without
// brackets or zone ("2001:db8::1", "::ffff:192.0.2.1").
bool IsPlainHost(std::string_view host);

}  // namespace versao
