#include "desktop/shell/file_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace hlvn::shell {

namespace {

std::string sys_error(std::string_view what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

void FileAccess::opened(std::optional<std::string> path) {
  readable_ = std::move(path);
  writable_.reset();
}

void FileAccess::saved(std::optional<std::string> path) {
  writable_ = std::move(path);
  readable_.reset();
}

commons::Result<std::string> FileAccess::read_text(std::string_view path) const {
  if (!readable_ || *readable_ != path)
    return commons::err("forbidden path: " + std::string(path));
  Fd f{::open(readable_->c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return commons::err(sys_error("failed to open file", errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return commons::err(sys_error("failed to read file", errno));
  if (!S_ISREG(st.st_mode)) return commons::err("not a regular file: " + std::string(path));
  if (static_cast<std::size_t>(st.st_size) > kMaxRead) return commons::err("file is too large");

  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return commons::err(sys_error("failed to read file", errno));
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kMaxRead) return commons::err("file is too large");
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!valid_utf8(text)) return commons::err("file is not UTF-8 text");
  return text;
}

commons::Status FileAccess::write_text(std::string_view path, std::string_view contents) const {
  if (!writable_ || *writable_ != path)
    return commons::err("forbidden path: " + std::string(path));
  const std::filesystem::path target(*writable_);
  std::string tmp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  Fd f{::mkstemp(tmp.data())};  // created 0600
  if (f.fd < 0) return commons::err(sys_error("failed to write file", errno));
  auto fail = [&](int err) {
    ::unlink(tmp.c_str());
    return commons::err(sys_error("failed to write file", err));
  };
  const char* p = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    const ssize_t n = ::write(f.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(f.fd) != 0) return fail(errno);
  if (::close(f.fd) != 0) {
    f.fd = -1;
    return fail(errno);
  }
  f.fd = -1;
  if (::rename(tmp.c_str(), writable_->c_str()) != 0) return fail(errno);
  return {};
}

bool valid_utf8(std::string_view s) noexcept {
  std::size_t i = 0;
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size()) {
    const unsigned c = b[i];
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xe0) == 0xc0) { n = 1; cp = c & 0x1f; }
    else if ((c & 0xf0) == 0xe0) { n = 2; cp = c & 0x0f; }
    else if ((c & 0xf8) == 0xf0) { n = 3; cp = c & 0x07; }
    else return false;
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if ((b[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (b[i + k] & 0x3f);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace hlvn::shell
