// Console output: lines to stdout, at once on a terminal, else held in a buffer of a few KiB as
// stdio holds them; the code-page-866 pseudo-graphics of the screens become Unicode box drawing.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/platform.h"

namespace korvane {

namespace {

// Unicode code points of the code-page-866 bytes 0xB0 to 0xDF (shades, lines, blocks).
constexpr char16_t kBoxDrawing[48] = {
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0..B7
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8..BF
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0..C7
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8..CF
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0..D7
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8..DF
};

void AppendUtf8(std::string* out, char16_t cp) {
  // Every code point here lies in 0x0800..0xFFFF: three bytes.
  out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
  out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

// Length of the well-formed UTF-8 sequence of two to four bytes that starts at text[i], else 0.
// Names and paths typed in UTF-8 ("/home/j\xC3\xB6rg") are shown as they are; only bytes that
// cannot be UTF-8 there are our pseudo-graphics.
size_t Utf8SequenceAt(const std::string& text, size_t i) {
  auto byte = [&text](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char c = byte(i + k);
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

bool MentionsUtf8(const std::string& value) {
  std::string lower;
  for (char c : value) lower.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

// Screen lines for a file or a pipe (a mailer's scheduler) are held in stdout's own buffer and
// written in one write(2) when more would not fit, when the oldest is a second old, and before
// anything goes to stderr, the process pauses, or it ends; on a terminal each line goes at once.
constexpr size_t kHeldBytes = 8192;
constexpr auto kHeldAge = std::chrono::seconds(1);

enum class Mode { kUnknown, kAtOnce, kHeld };

struct Held {
  Mode mode = Mode::kUnknown;
  size_t bytes = 0;  // in stdout's buffer now
  std::chrono::steady_clock::time_point since;  // of the oldest of them (a clock read, no system call)
};

Held g_held;
char g_buffer[kHeldBytes];
std::atomic<bool> g_writing{false};  // inside the console code: stdout is not the handler's to flush

// While it lives, a signal handler keeps its hands off stdout.
class Writing {
 public:
  Writing() { g_writing.store(true); }
  ~Writing() { g_writing.store(false); }
  Writing(const Writing&) = delete;
  Writing& operator=(const Writing&) = delete;
};

std::terminate_handler g_terminate = nullptr;  // the one in force before ours

// An exception that nothing caught ends the process; the screen lines said before it stay.
[[noreturn]] void FlushAndTerminate() {
  ConsoleFlushInHandler();
  if (g_terminate != nullptr) g_terminate();
  std::abort();
}

Mode DecideMode() {
  if (g_held.mode != Mode::kUnknown) return g_held.mode;
  g_held.mode = Mode::kAtOnce;
  if (::isatty(::fileno(stdout)) == 0) {
    std::fflush(stdout);  // whatever some other code left in it, before the buffer changes
    if (std::setvbuf(stdout, g_buffer, _IOFBF, sizeof g_buffer) == 0) {
      g_held.mode = Mode::kHeld;
      g_terminate = std::set_terminate(FlushAndTerminate);
    }
  }
  return g_held.mode;
}

void FlushHeld() {
  std::fflush(stdout);
  g_held.bytes = 0;
}

// A text longer than the buffer, written whole past it (the buffer is empty by then).
void WriteWhole(const std::string& text) {
  const int fd = ::fileno(stdout);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // as a failed fwrite: the screen is not worth ending the run for
    done += static_cast<size_t>(n);
  }
}

void WriteOut(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void WriteScreen(const std::string& text) {
  Writing writing;
  if (DecideMode() == Mode::kAtOnce) {
    WriteOut(stdout, text);
    return;
  }
  if (g_held.bytes + text.size() > kHeldBytes) FlushHeld();
  if (text.size() > kHeldBytes) {
    WriteWhole(text);
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (g_held.bytes == 0) g_held.since = now;
  std::fwrite(text.data(), 1, text.size(), stdout);
  g_held.bytes += text.size();
  if (now - g_held.since >= kHeldAge) FlushHeld();
}

}  // namespace

bool ConsoleIsUtf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return MentionsUtf8(v);
  }
  return false;
}

std::string ConsoleTranslate(const std::string& text, bool utf8) {
  if (!utf8) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t sequence = Utf8SequenceAt(text, i);
    if (sequence != 0) {
      out.append(text, i, sequence);
      i += sequence - 1;
      continue;
    }
    const char ch = text[i];
    auto b = static_cast<unsigned char>(ch);
    if (b == 0x10) {
      AppendUtf8(&out, 0x25BA);  // right-pointing pointer
    } else if (b == 0x11) {
      AppendUtf8(&out, 0x25C4);  // left-pointing pointer
    } else if (b >= 0xB0 && b <= 0xDF) {
      AppendUtf8(&out, kBoxDrawing[b - 0xB0]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

void ConsoleWrite(const std::string& text) {
  if (!ConsoleIsUtf8()) {
    WriteScreen(text);  // what the translation would give, without its copy
    return;
  }
  WriteScreen(ConsoleTranslate(text, true));
}

void ConsoleWriteLine(const std::string& text) { ConsoleWrite(text + "\n"); }

void ConsoleErrorLine(const std::string& text) {
  ConsoleFlush();  // the screen lines before it come before it, also in one file
  WriteOut(stderr, text + "\n");
}

void ConsoleFlush() {
  Writing writing;
  FlushHeld();
}

void ConsoleFlushInHandler() {
  // Outside the console code nothing of ours touches stdout: its buffer is whole and its lock
  // free, and the flush is one write(2).
  if (g_writing.load() || g_held.mode != Mode::kHeld) return;
  std::fflush(stdout);
}

}  // namespace korvane
