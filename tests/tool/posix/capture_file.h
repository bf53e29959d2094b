// The files a started tool writes its output into: files rather than pipes,
// so that nothing can block on a full pipe.
#pragma once

#include <string>

namespace versao::testing {

// A new empty file under /tmp; throws when none can be made.
std::string NewCaptureFile();

// What the file holds now.
std::string ReadCaptureFile(const std::string& path);

}  // namespace versao::testing
