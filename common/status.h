// The result of an operation that can fail: ok, or a code with the OS error behind it and a
// message. Codes are the numbers the programs show on the screen and in the log.
#pragma once

#include <string>
#include <utility>

namespace korvane {

class [[nodiscard]] Status {
 public:
  // An ok status without message.
  Status() = default;

  // Ok; the message, when given, is a note for the end of a run (e.g. the compiler's "Done.").
  static Status Ok(std::string message = "") { return Status(0, 0, std::move(message), ""); }
  // A failure with a code other than 0, the message to show, and a line under it.
  static Status Error(int code, std::string message, std::string detail = "") {
    return Status(code, 0, std::move(message), std::move(detail));
  }
  // A failure caused by the OS: os_error is the DOS code the platform layer reports.
  static Status OsError(int code, int os_error, std::string message) {
    return Status(code, os_error, std::move(message), "");
  }

  bool ok() const { return code_ == 0; }
  int code() const { return code_; }
  // The DOS code of the failed OS call, 0 when none caused it.
  int os_error() const { return os_error_; }
  const std::string& message() const { return message_; }
  // A line under the message, e.g. where in a configuration file and what is wrong there.
  const std::string& detail() const { return detail_; }

  // The same status with another line under the message.
  Status WithDetail(std::string detail) const {
    return Status(code_, os_error_, message_, std::move(detail));
  }

  // For traces and test failures: "OK", else "error <code>: <message> (<detail>) (OS error
  // <n>)", each part only when present.
  std::string ToString() const;

 private:
  Status(int code, int os_error, std::string message, std::string detail)
      : code_(code),
        os_error_(os_error),
        message_(std::move(message)),
        detail_(std::move(detail)) {}

  int code_ = 0;
  int os_error_ = 0;
  std::string message_;
  std::string detail_;
};

// What a failed status adds to a line of the screen or the log: " (<reason>: <file>)", nothing
// for ok. The line's own text stays as it is; the reason comes after it. The OS reason is put in
// front of a message that does not name it already.
std::string ReasonSuffix(const Status& status);

// The reason of a failed status in words: the OS's text for its OS error, else for its code.
std::string StatusReason(const Status& status);

// Drops a status on purpose. `why` says why the caller may go on whatever it holds; every
// deliberate drop goes through here so that a search finds them all.
inline void IgnoreStatus(const Status& status, const char* why) {
  static_cast<void>(status);
  static_cast<void>(why);
}

}  // namespace korvane
