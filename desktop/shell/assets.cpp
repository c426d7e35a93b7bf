/*
 * Places embedded files in a hash table without gaps, finds them again by request path, and labels
 * and unpacks what was found. plan_table picks a key and displacements so that n paths fill
 * exactly n slots; find_file repeats the same arithmetic, so both sides must go through hash_path
 * and displace. A request goes from resolve_request to find_file, and the entry it yields can be
 * handed to decompress. The functions share no mutable state and only read the table.
 */
#include "desktop/shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "commons/logger/log.hpp"
#include "desktop/shell/siphash.hpp"

namespace hlvn::shell {

namespace {
constexpr std::string_view kTarget = "hlvn::shell";

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The value of one hex digit in either case, or -1, which percent_decode takes as "not an escape".
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Splits the hash into three 32-bit parts: g picks the bucket, f1 and f2 the slot within the
// table. With h.low = 0x0000000200000007, g is 2 and f1 is 7. Changing which bits go where
// invalidates every table already planned.
PathHash hash_path(std::uint64_t key, std::string_view path) noexcept {
  const Hash128 h = siphash13_128(0, key, path);
  return PathHash{static_cast<std::uint32_t>(h.low >> 32), static_cast<std::uint32_t>(h.low),
                  static_cast<std::uint32_t>(h.high)};
}

namespace {

// Rounded up when the buckets are counted: 12 paths give (12 + 4) / 5 = 3 buckets.
constexpr std::size_t kPathsPerBucket = 5;

// Compress-hash-displace: buckets by g, largest first, each given the first (d1, d2) that puts
// all of its paths into free slots.
std::optional<TablePlan> plan_with_key(std::span<const std::string> paths, std::uint64_t key) {
  const std::size_t n = paths.size();
  const std::size_t buckets_n = (n + kPathsPerBucket - 1) / kPathsPerBucket;
  std::vector<PathHash> hashes;
  hashes.reserve(n);
  for (const std::string& p : paths) hashes.push_back(hash_path(key, p));
  std::vector<std::vector<std::size_t>> buckets(buckets_n);
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % buckets_n].push_back(i);
  std::vector<std::size_t> order(buckets_n);
  for (std::size_t i = 0; i < buckets_n; ++i) order[i] = i;
  // Large buckets are the hardest to fit, so they go first, while most slots are still free. The
  // stable sort keeps equal buckets in index order, so the same paths and key give the same plan.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  TablePlan plan{key, std::vector<Displacement>(buckets_n, Displacement{0, 0}), std::vector<std::size_t>(n)};
  std::vector<bool> taken(n, false);
  std::vector<std::size_t> slots;
  for (std::size_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) continue;
    bool placed = false;
    // Tries up to n * n pairs. d2 shifts the whole bucket, while d1 moves its paths relative to
    // each other when their f1 differ. With f1 = 7, f2 = 3, d1 = 2, d2 = 1 and n = 12, the slot is
    // (1 + 14 + 3) % 12 = 6.
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        slots.clear();
        bool free = true;
        for (std::size_t k : members) {
          const std::size_t slot = displace(hashes[k].f1, hashes[k].f2, d1, d2) % n;
          // A slot may be held by an earlier bucket or by a path of this same bucket. `taken` is
          // written only once all members fit, so a failed pair leaves nothing to undo.
          if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
            free = false;
            break;
          }
          slots.push_back(slot);
        }
        if (!free) continue;
        for (std::size_t i = 0; i < members.size(); ++i) {
          taken[slots[i]] = true;
          plan.slot_of[members[i]] = slots[i];
        }
        plan.displacements[b] = Displacement{d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return plan;
}

}  // namespace

std::optional<TablePlan> plan_table(std::span<const std::string> paths, std::uint64_t first_key) {
  if (paths.empty()) return std::nullopt;
  std::vector<std::string_view> sorted(paths.begin(), paths.end());
  std::sort(sorted.begin(), sorted.end());
  // Equal paths hash alike under every key and could never get separate slots, so they are refused
  // before any key is tried.
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
  std::uint64_t key = first_key;
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (auto plan = plan_with_key(paths, key)) return plan;
    // Unsigned arithmetic wraps, so the sequence of keys depends on first_key alone and a rerun
    // repeats it. The key that worked is stored in the plan, and lookups must use that one.
    key = key * 6364136223846793005ULL + 1442695040888963407ULL;
  }
  return std::nullopt;
}

const EmbeddedFile* find_file(const FileTable& table, std::string_view path) noexcept {
  // Both sizes are divisors below, so an empty table has to leave here.
  if (table.entries.empty() || table.displacements.empty()) return nullptr;
  const PathHash h = hash_path(table.key, path);
  const Displacement& d = table.displacements[h.g % table.displacements.size()];
  const EmbeddedFile& e = table.entries[displace(h.f1, h.f2, d.d1, d.d2) % table.entries.size()];
  // The hash sends any path to some slot, even one that was never planned; only this comparison
  // tells a hit from a miss.
  return e.path_view() == path ? &e : nullptr;
}

// Works in a single pass, so decoded output is not decoded again: "%2541" becomes "%41". A "+"
// stays a "+".
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

const EmbeddedFile* resolve_request(const FileTable& table, std::string_view request_path) {
  std::string_view raw = request_path;
  // Dropped before decoding, so an encoded slash at the end ("docs%2F") survives as part of the
  // name.
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  // The leading "/" matches the form of the stored paths. "/about/" tries "/about", "/about.html",
  // "/about/index.html", then "/index.html", so an unknown route still gets the page.
  const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                              "/index.html"};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (const EmbeddedFile* f = find_file(table, candidates[i])) return f;
    if (i + 1 < candidates.size())
      commons::logger::debug(kTarget, "Asset `{}` not found; fallback to {}", candidates[i], candidates[i + 1]);
  }
  return nullptr;
}

std::string_view content_type(std::string_view path, std::string_view head) noexcept {
  // Recognised from the bytes first.
  if (head.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  // The length is given because the literal holds NUL bytes; without it the prefix would end at
  // the first one, be empty, and match every file.
  if (head.starts_with(std::string_view("\0\0\1\0", 4))) return "image/vnd.microsoft.icon";
  if (head.starts_with("wOFF") || head.starts_with("wOF2")) return "application/font-woff";
  if (head.starts_with(std::string_view("\0\1\0\0\0", 5))) return "application/font-sfnt";

  struct Ext {
    std::string_view ext, type;
  };
  static constexpr std::array<Ext, 11> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"},
      {".png", "image/png"},
      {".ttf", "application/font-sfnt"},
      {".woff", "application/font-woff"},
      {".woff2", "application/font-woff"},
      {".eot", "application/octet-stream"},
  }};
  // The order does not matter here: "a.woff2" does not end with ".woff", so no path matches two
  // entries.
  for (const Ext& e : kTypes)
    if (ends_with(path, e.ext)) return e.type;
  return "application/octet-stream";
}

commons::Result<std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.original_size, '\0');
  // Passed in as the room available and changed by the decoder to the bytes written. A stream that
  // is too long fails in the decoder; one that is too short is caught by comparing the sizes.
  std::size_t out_size = out.size();
  const BrotliDecoderResult r =
      BrotliDecoderDecompress(file.data_size, file.data, &out_size, reinterpret_cast<std::uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != file.original_size)
    return commons::err("damaged embedded file " + std::string(file.path_view()));
  return out;
}

}  // namespace hlvn::shell
