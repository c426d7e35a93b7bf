#pragma once
// The interface files compiled into the executable: a read-only table of Brotli streams found
// by a perfect hash (compress-hash-displace over SipHash-1-3), the request-path rules that map
// the page's routes onto files, and the content types the window is served with.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commons/result.hpp"

namespace hlvn::shell {

struct EmbeddedFile {
  const char* path;  // "/index.html", always beginning "/"
  std::size_t path_size;
  const unsigned char* data;  // one Brotli stream
  std::size_t data_size;
  std::size_t original_size;  // bytes after decompression
  std::string_view path_view() const { return {path, path_size}; }
};

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

// Entries stand at the index the perfect hash assigns; `displacements` has one pair per bucket.
struct FileTable {
  std::uint64_t key = 0;
  std::span<const Displacement> displacements;
  std::span<const EmbeddedFile> entries;
};

// The bucket/slot hash of one path, as the table generator and the lookup both compute it.
struct PathHash {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};
PathHash hash_path(std::uint64_t key, std::string_view path) noexcept;
constexpr std::uint32_t displace(std::uint32_t f1, std::uint32_t f2, std::uint32_t d1, std::uint32_t d2) noexcept {
  return d2 + f1 * d1 + f2;  // modulo 2^32
}

// Where the table generator puts each path: the hash key, one displacement pair per bucket (about
// five paths per bucket) and, for path i, its index in the table. None when no key of the tries
// (the first and its successors) places every path on its own index, as with a repeated path.
struct TablePlan {
  std::uint64_t key = 0;
  std::vector<Displacement> displacements;
  std::vector<std::size_t> slot_of;
};
std::optional<TablePlan> plan_table(std::span<const std::string> paths, std::uint64_t first_key);

// The entry whose path equals `path` byte for byte, or null.
const EmbeddedFile* find_file(const FileTable& table, std::string_view path) noexcept;

// Maps a request path of the page to a file: one trailing "/" dropped, percent-decoded, leading
// "/" dropped, empty meaning "index.html"; then the path itself, the path + ".html", the path +
// "/index.html" and last "/index.html". Null only when not even "/index.html" exists.
const EmbeddedFile* resolve_request(const FileTable& table, std::string_view request_path);

// Percent-decoding of a request path; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s);

// The content type of a served file: recognised from its first bytes, else from its extension.
std::string_view content_type(std::string_view path, std::string_view head_bytes) noexcept;

// The whole file, decompressed; an error when the stream is damaged or its size is not the
// recorded one.
commons::Result<std::string> decompress(const EmbeddedFile& file);

}  // namespace hlvn::shell
