#include "desktop/shell/file_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/utf8.hpp"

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
  if (!base::utf8::valid(text)) return commons::err("file is not UTF-8 text");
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


}  // namespace hlvn::shell
