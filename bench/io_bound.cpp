// The I/O floor of a tracker run: every message file read once, in one read each, and the bytes
// of the packets that the run wrote written once, one file per packet, as a manifest lists them.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads a whole file into data (appending) in one read; answers false when it cannot be opened.
bool ReadWhole(const fs::path& path, std::vector<char>* data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const auto size = static_cast<size_t>(fs::file_size(path));
  const size_t at = data->size();
  data->resize(at + size);
  in.read(data->data() + at, static_cast<std::streamsize>(size));
  return static_cast<size_t>(in.gcount()) == size;
}

}  // namespace

// io_bound INPUT... -- MANIFEST OUTDIR
// INPUT: a directory (each regular file in it is read) or a file. MANIFEST: lines "size path",
// path relative to OUTDIR. The bytes written are the bytes read, repeated when the packets are
// larger than the input.
int main(int argc, char** argv) {
  std::vector<std::string> inputs;
  int i = 1;
  for (; i < argc && std::string(argv[i]) != "--"; i++) inputs.push_back(argv[i]);
  if (i + 3 != argc) {
    std::cerr << "usage: io_bound INPUT... -- MANIFEST OUTDIR\n";
    return 2;
  }
  const std::string manifest = argv[i + 1];
  const fs::path out_dir = argv[i + 2];

  std::vector<char> data;
  size_t files = 0;
  for (const std::string& input : inputs) {
    if (fs::is_directory(input)) {
      for (const auto& entry : fs::directory_iterator(input)) {
        if (!entry.is_regular_file()) continue;
        if (!ReadWhole(entry.path(), &data)) return 1;
        files++;
      }
    } else {
      if (!ReadWhole(input, &data)) return 1;
      files++;
    }
  }
  if (data.empty()) data.push_back(0);

  std::ifstream list(manifest);
  size_t size = 0, from = 0, written = 0;
  std::string name;
  std::vector<char> packet;
  while (list >> size >> name) {
    const fs::path path = out_dir / name;
    fs::create_directories(path.parent_path());
    packet.resize(size);
    for (size_t k = 0; k < size;) {  // the packet's bytes from the data read, wrapping around
      const size_t n = std::min(size - k, data.size() - from);
      std::copy(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(from + n),
                packet.begin() + static_cast<long>(k));
      k += n;
      from = (from + n) % data.size();
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(packet.data(), static_cast<std::streamsize>(size));
    if (!out) return 1;
    written += size;
  }
  std::printf("%zu files read, %zu bytes; %zu bytes written\n", files, data.size(), written);
  return 0;
}
