// Console output: lines to stdout, flushed at once; the code-page-866 pseudo-graphics of the
// pretty screens become Unicode box drawing on a UTF-8 console.
#include <cstdio>
#include <cstdlib>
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

bool MentionsUtf8(const std::string& value) {
  std::string lower;
  for (char c : value) lower.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

void WriteOut(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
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
  for (char ch : text) {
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

void ConsoleWrite(const std::string& text) { WriteOut(stdout, ConsoleTranslate(text, ConsoleIsUtf8())); }

void ConsoleWriteLine(const std::string& text) { ConsoleWrite(text + "\n"); }

void ConsoleErrorLine(const std::string& text) { WriteOut(stderr, text + "\n"); }

}  // namespace korvane
