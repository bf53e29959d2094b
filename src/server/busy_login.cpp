#include "server/busy_login.h"

#include <random>
#include <string>

#include "platform/text.h"
#include "server/ftp/ftp_failures.h"

namespace versao {

int BusyWaits::RandomBusyWaitMs() {
  static std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<int>(kBusyWaitMinMs, kBusyWaitMaxMs)(generator);
}

bool IsBusyRefusal(const Exception& failure) {
  const auto* reply = dynamic_cast<const EIdReplyRFCError*>(&failure);
  if (reply == nullptr) return false;
  if (reply->ReplyCode() == 421) return true;
  if (reply->ReplyCode() != 530) return false;
  // Servers word it their own way: "Too many users", "too many
  // connections", "the maximum number of clients ... are already connected".
  const std::string text = AsciiLower(failure.Message());
  const bool says_full = text.find("too many") != std::string::npos ||
                         text.find("maximum number") != std::string::npos;
  const bool says_who =
      text.find("user") != std::string::npos || text.find("connection") != std::string::npos ||
      text.find("client") != std::string::npos || text.find("login") != std::string::npos;
  return says_full && says_who;
}

}  // namespace versao
