// The address that "versao-tool fetch" takes: ftp://USER@HOST:PORT/path/to/file
#pragma once

#include <string>

namespace versao {

struct FtpUrl {
  std::string user;  // "anonymous" when the address names none
  std::string host;
  int port = 21;
  std::string folder;  // "path/to/", relative to the login folder; may be empty
  std::string file;    // the file's name in that folder
};

// Reads an address; percent escapes are decoded ("%2F" at the start of the
// path makes the folder absolute). False with the reason for an address that
// is not one, names no file, or holds a password: a password on the command
// line would show in process lists and shell histories.
bool ParseFtpUrl(const std::string& text, FtpUrl& url, std::string& error);

// The same for an address that names a folder (ftp://USER@HOST:PORT/path/):
// the whole path is the folder, `file` stays empty, and the path may be empty.
bool ParseFtpFolderUrl(const std::string& text, FtpUrl& url, std::string& error);

}  // namespace versao
