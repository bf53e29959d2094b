// What the run and the refresh work with: the window, the client, the folder
// and the system's services. Tests hand in fakes for everything but the
// folder and the FTP client, which they point at a temp folder and a
// scripted server.
#pragma once

#include <functional>
#include <string>

#include "platform/calendar.h"
#include "platform/files.h"
#include "platform/pause.h"
#include "platform/process.h"
#include "platform/signature.h"
#include "server/busy_login.h"
#include "server/ftp/ftp_timeouts.h"
#include "server/ftp/id_ftp.h"
#include "update/update_shell.h"

namespace versao {

struct UpdateEnvironment {
  UpdateShell& shell;
  TIdFTP& ftp;
  FileSystem& files;
  Pauser& pauser;
  Calendar& calendar;
  ProcessStarter& starter;
  SignatureChecker& signatures;
  // The installation folder, ending in its separator.
  std::string folder;
  // Every wait for the server; tests shorten them.
  FtpTimeouts timeouts = {};
  // How long a busy server is asked again; tests tie its clock to their pauser.
  BusyWaits busy_waits = {};
  // Draws this installation's bucket, 0 to 99, once in its life; none: the
  // system's random source.
  std::function<int()> draw_bucket = nullptr;
};

}  // namespace versao
