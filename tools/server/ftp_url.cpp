#include "tools/server/ftp_url.h"

#include "platform/text.h"

namespace versao {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool PercentDecode(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape cut short by the end of the text counts as invalid: "%2" has no low digit. "%2F"
    // gives 2 * 16 + 15 = 47, a slash.
    const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // A line break would end the command to the server early.
  return out.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool ParseAddress(const std::string& text, bool names_file, FtpUrl& url, std::string& error) {
  url = FtpUrl();
  const std::string scheme = "ftp://";
  if (AsciiLower(text.substr(0, scheme.size())) != scheme) {
    error = "the address must begin with ftp://";
    return false;
  }
  const std::size_t slash = text.find('/', scheme.size());
  // Without a slash the count is still huge after the subtraction, and substr stops at the end of
  // the text.
  std::string authority = text.substr(scheme.size(), slash - scheme.size());
  const std::string path = slash == std::string::npos ? "" : text.substr(slash + 1);

  // The last @ separates user from host, so "a@b@host" has the user "a@b".
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string user = authority.substr(0, at);
    if (user.find(':') != std::string::npos) {
      error = "the address holds a password; give it in VERSAO_FTP_PASSWORD instead";
      return false;
    }
    if (!PercentDecode(user, url.user) || url.user.empty()) {
      error = "the user name in the address is not valid";
      return false;
    }
    authority.erase(0, at + 1);
  } else {
    url.user = "anonymous";
  }
  if (!authority.empty() && authority.front() == '[') {
    error = "the updater's client speaks IPv4 only";
    return false;
  }
  const std::size_t colon = authority.find(':');
  url.host = authority.substr(0, colon);
  if (url.host.empty()) {
    error = "the address names no host";
    return false;
  }
  if (colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    int value = 0;
    // Five digits at most keep the value below 100000, so it cannot overflow before the range
    // check.
    bool valid = !port.empty() && port.size() <= 5;
    for (char c : port) {
      valid = valid && c >= '0' && c <= '9';
      if (valid) value = value * 10 + (c - '0');
    }
    if (!valid || value < 1 || value > 65535) {
      error = "the port in the address is not valid";
      return false;
    }
    url.port = value;
  }

  // For a folder address the split falls on the last character, so the whole path becomes the
  // folder. An empty path makes size() - 1 wrap to npos, which leaves both parts empty.
  const std::size_t last = names_file ? path.rfind('/') : path.size() - 1;
  const std::string folder = last == std::string::npos ? "" : path.substr(0, last + 1);
  const std::string file = last == std::string::npos ? path : path.substr(last + 1);
  if (!PercentDecode(folder, url.folder) || !PercentDecode(file, url.file)) {
    error = "the path in the address is not valid";
    return false;
  }
  // The slash looked for here can only come from an escape: "a%2Fb" was cut as one name but
  // decodes into two parts.
  if (names_file && (url.file.empty() || url.file.find('/') != std::string::npos)) {
    error = "the address names no file";
    return false;
  }
  return true;
}

}  // namespace

bool ParseFtpUrl(const std::string& text, FtpUrl& url, std::string& error) {
  return ParseAddress(text, true, url, error);
}

bool ParseFtpFolderUrl(const std::string& text, FtpUrl& url, std::string& error) {
  return ParseAddress(text, false, url, error);
}

}  // namespace versao
