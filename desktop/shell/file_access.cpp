/*
 * Holds at most one grant at a time, a path to read or a path to write, and does the file work
 * under it. A dialog's result comes in through opened() or saved(), each of which clears the other
 * grant; read_text() and write_text() compare the requested path with the stored one before they
 * touch the disk. A grant is not used up: it serves repeated calls until the next dialog result
 * replaces it.
 */
#include "desktop/shell/file_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/files.hpp"
#include "base/utf8.hpp"

namespace hlvn::shell {

namespace {

std::string sys_error(std::string_view what, int err) { return std::string(what) + ": " + std::strerror(err); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

void FileAccess::opened(std::optional<std::string> path) {
  // An empty `path`, as after a cancelled dialog, leaves nothing granted at all.
  readable_ = std::move(path);
  writable_.reset();
}

void FileAccess::saved(std::optional<std::string> path) {
  writable_ = std::move(path);
  readable_.reset();
}

commons::Result<std::string> FileAccess::read_text(std::string_view path) const {
  if (!readable_ || *readable_ != path) return commons::err("forbidden path: " + std::string(path));
  Fd f{::open(readable_->c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return commons::err(sys_error("failed to open file", errno));
  struct stat st {};
  // Asked of the open descriptor, so the answer concerns the very file read below even if the path
  // is replaced meanwhile.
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
    // The file may have grown since fstat, so the limit is checked again before each append.
    if (text.size() + static_cast<std::size_t>(n) > kMaxRead) return commons::err("file is too large");
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!base::utf8::valid(text)) return commons::err("file is not UTF-8 text");
  return text;
}

commons::Status FileAccess::write_text(std::string_view path, std::string_view contents) const {
  if (!writable_ || *writable_ != path) return commons::err("forbidden path: " + std::string(path));
  // Only the user may read what the user saved.
  if (auto w = base::files::write_atomic(*writable_, contents, 0600); !w)
    return commons::err(sys_error("failed to write file", w.error().value()));
  return {};
}

}  // namespace hlvn::shell
