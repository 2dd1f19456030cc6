// The text form of a status, for traces and test failures; what the programs show on the screen
// is built by their callers from the code and the message.
#include "common/status.h"

#include "common/platform.h"

namespace korvane {

std::string ReasonSuffix(const Status& status) {
  if (status.ok()) return "";
  std::string text = status.message();
  if (status.os_error() != 0) {
    const std::string reason = ErrorText(status.os_error());
    if (text.find(reason) == std::string::npos) text = text.empty() ? reason : reason + ": " + text;
  }
  return text.empty() ? "" : " (" + text + ")";
}

std::string StatusReason(const Status& status) {
  return ErrorText(status.os_error() != 0 ? status.os_error() : status.code());
}

std::string Status::ToString() const {
  if (ok()) return message_.empty() ? "OK" : "OK: " + message_;
  std::string text = "error " + std::to_string(code_);
  if (!message_.empty()) text += ": " + message_;
  if (!detail_.empty()) text += " (" + detail_ + ")";
  if (os_error_ != 0) text += " (OS error " + std::to_string(os_error_) + ")";
  return text;
}

}  // namespace korvane
