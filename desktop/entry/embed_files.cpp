// Build tool: compresses every file below a directory with Brotli and writes the C++ table of
// embedded interface files (a perfect-hash table over the paths) and the blob it points into.
//
//   halvane-embed <input dir> <output .cpp> <output .bin>

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/shell/assets.hpp"

namespace fs = std::filesystem;
using hlvn::shell::displace;
using hlvn::shell::hash_path;
using hlvn::shell::PathHash;

namespace {

constexpr std::uint64_t kFirstKey = 0xb33780d1db3dcb27ULL;
constexpr std::size_t kLambda = 5;  // keys per bucket, on average

struct File {
  std::string path;
  std::string data;        // compressed
  std::size_t original = 0;
  std::size_t offset = 0;  // in the blob
};

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<std::string> compress(const std::string& in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return std::nullopt;
  out.resize(size);
  return out;
}

struct Solution {
  std::uint64_t key;
  std::vector<hlvn::shell::Displacement> displacements;
  std::vector<std::size_t> slot_of;  // file index -> table index
};

// Compress-hash-displace: buckets by g, largest first, each given the first (d1, d2) that puts
// all of its keys into free slots.
std::optional<Solution> solve(const std::vector<File>& files, std::uint64_t key) {
  const std::size_t n = files.size();
  const std::size_t buckets_n = (n + kLambda - 1) / kLambda;
  std::vector<PathHash> hashes;
  for (const File& f : files) hashes.push_back(hash_path(key, f.path));
  std::vector<std::vector<std::size_t>> buckets(buckets_n);
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % buckets_n].push_back(i);
  std::vector<std::size_t> order(buckets_n);
  for (std::size_t i = 0; i < buckets_n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  Solution s{key, std::vector<hlvn::shell::Displacement>(buckets_n, {0, 0}), std::vector<std::size_t>(n)};
  std::vector<bool> taken(n, false);
  std::vector<std::size_t> slots;
  for (std::size_t b : order) {
    const auto& keys = buckets[b];
    if (keys.empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        slots.clear();
        bool ok = true;
        for (std::size_t k : keys) {
          const std::size_t slot = displace(hashes[k].f1, hashes[k].f2, d1, d2) % n;
          if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
            ok = false;
            break;
          }
          slots.push_back(slot);
        }
        if (!ok) continue;
        for (std::size_t i = 0; i < keys.size(); ++i) {
          taken[slots[i]] = true;
          s.slot_of[keys[i]] = slots[i];
        }
        s.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return s;
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::uint64_t fnv1a(const std::string& s) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

bool write_if_changed(const fs::path& p, const std::string& content) {
  if (auto old = read_file(p); old && *old == content) return true;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: halvane-embed <input dir> <output .cpp> <output .bin>\n";
    return 2;
  }
  const fs::path root = argv[1];
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    std::cerr << "halvane-embed: not a directory: " << root << "\n";
    return 1;
  }
  std::vector<fs::path> paths;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) paths.push_back(it->path());
  if (ec) {
    std::cerr << "halvane-embed: " << ec.message() << "\n";
    return 1;
  }
  std::sort(paths.begin(), paths.end());

  std::vector<File> files;
  std::string blob;
  for (const fs::path& p : paths) {
    auto bytes = read_file(p);
    if (!bytes) {
      std::cerr << "halvane-embed: cannot read " << p << "\n";
      return 1;
    }
    auto packed = compress(*bytes);
    if (!packed) {
      std::cerr << "halvane-embed: cannot compress " << p << "\n";
      return 1;
    }
    File f;
    f.path = "/" + fs::relative(p, root).generic_string();
    f.original = bytes->size();
    f.offset = blob.size();
    f.data = std::move(*packed);
    blob += f.data;
    files.push_back(std::move(f));
  }
  if (std::none_of(files.begin(), files.end(), [](const File& f) { return f.path == "/index.html"; })) {
    std::cerr << "halvane-embed: the interface has no /index.html\n";
    return 1;
  }

  std::optional<Solution> solution;
  std::uint64_t key = kFirstKey;
  for (int attempt = 0; attempt < 64 && !solution; ++attempt) {
    solution = solve(files, key);
    key = key * 6364136223846793005ULL + 1442695040888963407ULL;
  }
  if (!solution) {
    std::cerr << "halvane-embed: no perfect hash found\n";
    return 1;
  }

  std::vector<const File*> by_slot(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) by_slot[solution->slot_of[i]] = &files[i];

  const fs::path blob_path = fs::absolute(argv[3]);
  if (blob_path.string().find_first_of("\"\\\n") != std::string::npos) {
    std::cerr << "halvane-embed: unsupported output path " << blob_path << "\n";
    return 1;
  }
  std::ostringstream cpp;
  cpp << "// Generated by halvane-embed from the interface build: do not edit.\n"
      << "// " << files.size() << " files, " << blob.size() << " compressed bytes, digest " << std::hex
      << fnv1a(blob) << std::dec << "\n"
      << "#include \"desktop/shell/embedded_ui.hpp\"\n\n"
      << "extern \"C\" __attribute__((visibility(\"hidden\"))) const unsigned char hlvn_embedded_ui_blob[];\n"
      << "__asm__(\".section .rodata\\n.balign 16\\n.globl hlvn_embedded_ui_blob\\n"
         ".hidden hlvn_embedded_ui_blob\\n.type hlvn_embedded_ui_blob, @object\\n"
         "hlvn_embedded_ui_blob:\\n.incbin \\\""
      << blob_path.string()
      << "\\\""
      << "\\n.byte 0\\n.previous\\n\");\n\n"
      << "namespace {\n"
      << "constexpr hlvn::shell::Displacement kDisplacements[] = {\n";
  for (const auto& d : solution->displacements) cpp << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
  cpp << "};\nconst hlvn::shell::EmbeddedFile kFiles[] = {\n";
  for (const File* f : by_slot)
    cpp << "    {" << c_string(f->path) << ", " << f->path.size() << ", hlvn_embedded_ui_blob + " << f->offset << ", "
        << f->data.size() << ", " << f->original << "},\n";
  cpp << "};\nconst hlvn::shell::FileTable kTable{0x" << std::hex << solution->key << std::dec
      << "ULL, kDisplacements, kFiles};\n}  // namespace\n\n"
      << "const hlvn::shell::FileTable& hlvn::shell::embedded_ui() { return kTable; }\n";

  if (!write_if_changed(blob_path, blob) || !write_if_changed(argv[2], cpp.str())) {
    std::cerr << "halvane-embed: cannot write the output\n";
    return 1;
  }
  return 0;
}
