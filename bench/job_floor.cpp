// The floor of the tracker's job: what a pack cannot avoid. Every message read once, the bytes of
// the packets written once, each message's Sent mark written once, one file-system sync per group.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A group as the FLUSHPACKETS commit makes it: this many messages or packet bytes, whichever
// comes first.
constexpr size_t kGroupMessages = 1024;
constexpr size_t kGroupBytes = 32u << 20;

// Where the mark goes: the attribute word of a *.MSG header, the fixed header of a JAM message.
constexpr off_t kFidoAttrAt = 186;
constexpr size_t kJamFixedHeader = 76;
constexpr size_t kJamAttrAt = 52;
constexpr size_t kJamBaseHeader = 1024;

struct Message {
  int fd = -1;                 // kept open from the read to the mark (FIDO)
  std::string path;            // the *.MSG file
  off_t at = 0;                // the JAM header's offset in .jhr
  unsigned char mark[kJamFixedHeader];  // the bytes written back
  size_t mark_size = 0;
};

struct Packet {
  std::string path;
  size_t size = 0;
};

[[noreturn]] void Die(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

// Reads a whole open file into data (from its start, appending); one read for a usual message.
void ReadAll(int fd, const std::string& path, std::vector<char>* data) {
  size_t at = data->size();
  data->resize(at + (256u << 10));
  for (;;) {
    const ssize_t n = read(fd, data->data() + at, data->size() - at);
    if (n < 0) Die(path);
    at += static_cast<size_t>(n);
    if (n == 0 || at < data->size()) break;
    data->resize(data->size() * 2);
  }
  data->resize(at);
}

// A group's messages stay open from their read to their mark.
void RaiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < kGroupMessages + 64 &&
      limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kGroupMessages + 64);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The messages of *.MSG folders, listed; each is read in its group.
void ListFido(const std::vector<std::string>& inputs, std::vector<Message>* messages) {
  for (const std::string& input : inputs) {
    for (const auto& entry : fs::directory_iterator(input)) {
      Message m;
      m.path = entry.path().string();
      if (m.path.ends_with(".msg")) messages->push_back(std::move(m));
    }
  }
}

// A message opened for writing, read whole and kept open for its mark.
void ReadFido(Message& m, std::vector<char>* data) {
  m.fd = open(m.path.c_str(), O_RDWR | O_CLOEXEC);
  if (m.fd < 0) Die(m.path);
  const size_t at = data->size();
  ReadAll(m.fd, m.path, data);
  if (data->size() - at < kFidoAttrAt + 2) Die(m.path + ": too short");
  std::memcpy(m.mark, data->data() + at + kFidoAttrAt, 2);
  m.mark[0] |= 0x08;  // Sent
  m.mark_size = 2;
}

// A JAM base: .jhr, .jdt and .jdx read whole once; each indexed header marked in place.
int ReadJam(const std::vector<std::string>& inputs, std::vector<Message>* messages,
            std::vector<char>* data) {
  int jhr = -1;
  std::vector<char> index, headers;
  for (const std::string& input : inputs) {
    const bool is_jhr = input.ends_with(".jhr");
    const int fd = open(input.c_str(), (is_jhr ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) Die(input);
    if (is_jhr) {
      ReadAll(fd, input, &headers);
      jhr = fd;
      continue;
    }
    ReadAll(fd, input, input.ends_with(".jdx") ? &index : data);
    close(fd);
  }
  if (jhr < 0) Die("no .jhr among the inputs");
  for (size_t i = 0; i + 8 <= index.size(); i += 8) {
    uint32_t at = 0;
    for (int b = 3; b >= 0; --b) at = (at << 8) | static_cast<unsigned char>(index[i + 4 + b]);
    if (at < kJamBaseHeader || at + kJamFixedHeader > headers.size()) continue;
    Message m;
    m.at = at;
    std::memcpy(m.mark, headers.data() + at, kJamFixedHeader);
    m.mark[kJamAttrAt] |= 0x10;
    m.mark_size = kJamFixedHeader;
    messages->push_back(m);
  }
  data->insert(data->end(), headers.begin(), headers.end());
  return jhr;
}

void WritePacket(const fs::path& out_dir, const Packet& p, const std::vector<char>& data,
                 size_t* from, std::vector<char>* bytes) {
  bytes->resize(p.size);
  for (size_t k = 0; k < p.size;) {  // the packet's bytes from the data read, wrapping around
    const size_t n = std::min(p.size - k, data.size() - *from);
    std::memcpy(bytes->data() + k, data.data() + *from, n);
    k += n;
    *from = (*from + n) % data.size();
  }
  const fs::path path = out_dir / p.path;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 && errno == ENOENT) {
    fs::create_directories(path.parent_path());
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  if (fd < 0) Die(path.string());
  if (write(fd, bytes->data(), p.size) != static_cast<ssize_t>(p.size)) Die(path.string());
  close(fd);
}

void Mark(int jhr, Message& m) {
  if (jhr >= 0) {
    if (pwrite(jhr, m.mark, m.mark_size, m.at) != static_cast<ssize_t>(m.mark_size)) Die("jhr");
    return;
  }
  if (pwrite(m.fd, m.mark, m.mark_size, kFidoAttrAt) != 2) Die(m.path);
  close(m.fd);
  m.fd = -1;
}

}  // namespace

// job_floor fido|jam INPUT... -- MANIFEST OUTDIR
// fido: INPUTs are *.MSG folders; jam: the .jhr, .jdt and .jdx of one base. The inputs are marked,
// so they must be copies. MANIFEST: lines "size path" of the packets (path relative to OUTDIR),
// written from the bytes read, split over the groups in the order listed.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: job_floor fido|jam INPUT... -- MANIFEST OUTDIR\n";
    return 2;
  }
  const bool jam = std::string(argv[1]) == "jam";
  std::vector<std::string> inputs;
  int i = 2;
  for (; i < argc && std::string(argv[i]) != "--"; i++) inputs.push_back(argv[i]);
  if (i + 3 != argc) {
    std::cerr << "usage: job_floor fido|jam INPUT... -- MANIFEST OUTDIR\n";
    return 2;
  }
  const fs::path out_dir = argv[i + 2];
  std::vector<Packet> packets;
  size_t total = 0;
  {
    std::ifstream list(argv[i + 1]);
    Packet p;
    while (list >> p.size >> p.path) {
      total += p.size;
      packets.push_back(p);
    }
  }
  RaiseFileLimit();
  std::vector<Message> messages;
  std::vector<char> data;
  int jhr = -1;
  if (jam) {
    jhr = ReadJam(inputs, &messages, &data);
  } else {
    ListFido(inputs, &messages);
  }
  const int out_fd = open(out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (out_fd < 0) Die(out_dir.string());

  // Groups of messages, each with its share of the packet bytes, synced before its marks.
  const size_t count = messages.size();
  size_t next_packet = 0, written = 0, from = 0, syncs = 0, bytes_read = data.size();
  std::vector<char> bytes;
  for (size_t first = 0; first < count || next_packet < packets.size();) {
    size_t last = std::min(count, first + kGroupMessages);
    if (!jam) {
      data.clear();
      for (size_t k = first; k < last; ++k) ReadFido(messages[k], &data);
    }
    if (data.empty()) data.push_back(0);
    from %= data.size();
    const size_t share = count ? total * last / count : total;
    size_t group_bytes = 0;
    while (next_packet < packets.size() && (written < share || last == count)) {
      WritePacket(out_dir, packets[next_packet], data, &from, &bytes);
      written += packets[next_packet].size;
      group_bytes += packets[next_packet].size;
      ++next_packet;
      if (group_bytes >= kGroupBytes) break;
    }
    if (syncfs(out_fd) != 0) Die("syncfs");
    ++syncs;
    if (!jam) bytes_read += data.size();
    for (size_t k = first; k < last; ++k) Mark(jhr, messages[k]);
    first = last;
    if (first >= count && next_packet >= packets.size()) break;
  }
  std::printf("%zu messages read and marked, %zu bytes read; %zu bytes written; %zu syncs\n",
              count, bytes_read, written, syncs);
  return 0;
}
