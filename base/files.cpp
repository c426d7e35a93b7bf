/*
 * Reads and replaces files through POSIX calls, handing each failed call's errno back as an
 * error_code. Descriptors are held by Fd, so early returns close them. In the write path, stage
 * fills a temporary file, commit renames it and sync_directory flushes the folder, with
 * write_atomic running the three in that order. A non-empty temp_ means that a Staged still owns a
 * file to unlink, so moves and commit must leave it empty.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

namespace base::files {

namespace {

namespace fs = std::filesystem;

// An errno of 0 becomes EIO, since a code of 0 would read as success.
std::error_code last_error() { return {errno ? errno : EIO, std::generic_category()}; }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closing is where a delayed write error may show.
  bool close() {
    // The descriptor is given up before closing, so the destructor can't close the same number
    // again.
    const int f = std::exchange(fd, -1);
    return ::close(f) == 0;
  }
};

bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the bytes, so the loop goes on from where it stopped.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Result<std::string, std::error_code> read_file(const fs::path& path, std::size_t max_bytes) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return err(last_error());
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return err(last_error());
  if (S_ISDIR(st.st_mode)) return err(std::error_code(EISDIR, std::generic_category()));
  std::string text;
  if (S_ISREG(st.st_mode)) {
    // Refuses an oversized regular file before reading it; a size equal to max_bytes passes.
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes)
      return err(std::error_code(EFBIG, std::generic_category()));
    text.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(last_error());
    }
    if (n == 0) break;
    // Checked again per chunk, because a file can grow after fstat, and pipes or devices skip the
    // check above.
    if (text.size() + static_cast<std::size_t>(n) > max_bytes)
      return err(std::error_code(EFBIG, std::generic_category()));
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

Staged::Staged(Staged&& o) noexcept : temp_(std::exchange(o.temp_, {})), target_(std::move(o.target_)) {}

Staged& Staged::operator=(Staged&& o) noexcept {
  if (this != &o) {
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_ = std::exchange(o.temp_, {});
    target_ = std::move(o.target_);
  }
  return *this;
}

Staged::~Staged() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Result<void, std::error_code> Staged::commit() {
  // Nothing staged: default-constructed, moved from or already committed.
  if (temp_.empty()) return err(std::error_code(EINVAL, std::generic_category()));
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return err(last_error());
  // The temporary name no longer exists, so the destructor must not unlink it.
  temp_.clear();
  return {};
}

Result<Staged, std::error_code> stage(const fs::path& target, std::string_view bytes, mode_t mode) {
  // Staying in the target's directory keeps the rename within one file system; "a.txt" gives
  // "./.a.txt.XXXXXX", whose X's mkostemp fills in.
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  Fd f{::mkostemp(temp.data(), O_CLOEXEC)};
  if (f.fd < 0) return err(last_error());
  Staged staged;
  staged.temp_ = temp;  // removed from here on unless committed
  staged.target_ = target;
  // mkostemp creates the file as 0600, and fchmod sets the exact mode regardless of the umask. The
  // chain stops at the first failure, so errno is still that call's.
  if (::fchmod(f.fd, mode) != 0 || !write_all(f.fd, bytes) || ::fsync(f.fd) != 0 || !f.close())
    return err(last_error());
  return staged;
}

Result<void, std::error_code> sync_directory(const fs::path& dir) {
  Fd f{::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (f.fd < 0 || ::fsync(f.fd) != 0) return err(last_error());
  return {};
}

Result<void, std::error_code> write_atomic(const fs::path& target, std::string_view bytes, mode_t mode) {
  auto staged = stage(target, bytes, mode);
  if (!staged) return err(staged.error());
  if (auto c = staged->commit(); !c) return c;
  return sync_directory(target.has_parent_path() ? target.parent_path() : fs::path("."));
}

}  // namespace base::files
