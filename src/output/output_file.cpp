// output_file.cpp -- every file the batch writes, written as what its target is.
#include "output/output_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quilmera {

namespace {

// ---- The temporary files a signal handler removes ------------------------------------
// A fixed table of path buffers, each claimed by one OutputFile. A slot's path is written
// before the slot is marked in use and the mark is cleared before the path changes, so
// the handler only ever reads a complete path; it calls nothing but unlink, which is
// async-signal-safe.
//
// A file is created and listed as one step that the handler cannot fall between: the
// creating thread blocks the handled signals (so the handler never runs on it meanwhile)
// and counts itself in `creating`; the handler, on whichever other thread it runs, first
// sets `ending`, so no creation starts after it, then waits for `creating` to drop to 0
// before it removes what is listed.
constexpr int signal_slots = 1024;
constexpr std::size_t slot_path_size = 4096;
char slot_paths[signal_slots][slot_path_size];
std::atomic<bool> slot_in_use[signal_slots];
std::atomic<bool> slot_claimed[signal_slots];
std::atomic<int> creating{0};
std::atomic<bool> ending{false};
sigset_t held_signals;  // set before any thread starts, read only afterwards

// A temporary file's name keeps at most this many bytes of the target's, so that
// ".<name>.XXXXXX" stays within a file name's 255 bytes.
constexpr std::size_t longest_temporary_stem = 200;

int claim_slot() {
  for (int i = 0; i < signal_slots; ++i) {
    bool expected = false;
    if (slot_claimed[i].compare_exchange_strong(expected, true)) return i;
  }
  return -1;
}

void release_slot(int slot) {
  if (slot < 0) return;
  slot_in_use[slot].store(false);
  slot_claimed[slot].store(false);
}

// Blocks the held signals on this thread for its lifetime.
class SignalHold {
 public:
  SignalHold() { pthread_sigmask(SIG_BLOCK, &held_signals, &previous_); }
  ~SignalHold() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  sigset_t previous_;
};

// Creates a new empty file from pattern (ending in XXXXXX, as for mkstemp) and lists it
// for removal on a signal: the descriptor, with name and slot set; -1 with error set.
int create_listed_temporary(const std::string& pattern, std::string& name, int& slot,
                            std::string& error) {
  if (pattern.size() >= slot_path_size) {
    error = std::strerror(ENAMETOOLONG);
    return -1;
  }
  std::vector<char> text(pattern.begin(), pattern.end());
  text.push_back('\0');
  SignalHold hold;
  creating.fetch_add(1);
  int fd = -1;
  slot = ending.load() ? -1 : claim_slot();
  if (slot < 0) {
    error = ending.load() ? "the run is ending" : "too many files open at once";
  } else {
    fd = mkstemp(text.data());
    if (fd < 0) {
      error = std::strerror(errno);
      release_slot(slot);
      slot = -1;
    } else {
      std::memcpy(slot_paths[slot], text.data(), text.size());
      slot_in_use[slot].store(true);
      name = text.data();
    }
  }
  creating.fetch_sub(1);
  return fd;
}

// The permissions a newly created file gets: 0666 less the process's umask, read once
// (umask can only be read by setting it) before any thread creates a file.
mode_t new_file_mode() {
  static const mode_t mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// The descriptor a path names by itself: /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N
// and /proc/self/fd/N; -1 for any other path.
int named_descriptor(const std::string& path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::size_t length = std::strlen(prefix);
    if (path.compare(0, length, prefix) != 0) continue;
    const std::string digits = path.substr(length);
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return -1;
    }
    return std::stoi(digits);
  }
  return -1;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Refuses what is neither a regular file, a FIFO nor a character device.
bool writable_kind(const struct stat& info, std::string& error) {
  if (S_ISDIR(info.st_mode)) {
    error = std::strerror(EISDIR);
    return false;
  }
  if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode) && !S_ISCHR(info.st_mode)) {
    error = "not a regular file, FIFO or character device";
    return false;
  }
  return true;
}

bool stream_error(std::FILE* stream, std::string& error) {
  errno = 0;
  if (std::fflush(stream) != 0 || std::ferror(stream)) {
    error = errno != 0 ? std::strerror(errno) : "write error";
    return true;
  }
  return false;
}

}  // namespace

bool input_identity(const std::string& path, FileIdentity& identity) {
  struct stat info;
  if ((path == "-" ? fstat(STDIN_FILENO, &info) : stat(path.c_str(), &info)) != 0) return false;
  identity = {info.st_dev, info.st_ino};
  return true;
}

std::string output_name(const std::string& path) {
  return path.empty() || path == "-" ? "standard output" : path;
}

bool inspect_output_target(const std::string& path, OutputTarget& target, std::string& error) {
  target = OutputTarget();
  target.path = path;
  struct stat info;
  if (path.empty() || path == "-") {
    target.kind = OutputKind::standard_output;
    target.descriptor = STDOUT_FILENO;
    if (fstat(STDOUT_FILENO, &info) == 0) target.identity = {info.st_dev, info.st_ino};
    return true;
  }
  // Follow the symbolic links one by one, so that a descriptor's name met on the way is
  // taken as the descriptor (its link in /proc names no file that could be written).
  std::string current = path;
  for (int links = 0;; ++links) {
    const int descriptor = named_descriptor(current);
    if (descriptor >= 0) {
      if (fstat(descriptor, &info) != 0) {
        error = std::strerror(errno);
        return false;
      }
      if (!writable_kind(info, error)) return false;
      target.kind = OutputKind::descriptor;
      target.file = current;
      target.descriptor = descriptor;
      target.identity = {info.st_dev, info.st_ino};
      return true;
    }
    if (lstat(current.c_str(), &info) != 0) {
      if (errno != ENOENT) {
        error = std::strerror(errno);
        return false;
      }
      target.kind = OutputKind::replace;  // a new file
      target.file = current;
      return true;
    }
    if (!S_ISLNK(info.st_mode)) break;
    if (links == 40) {
      error = std::strerror(ELOOP);
      return false;
    }
    std::vector<char> link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 2);
    const ssize_t length = readlink(current.c_str(), link.data(), link.size() - 1);
    if (length < 0) {
      error = std::strerror(errno);
      return false;
    }
    const std::string named(link.data(), static_cast<std::size_t>(length));
    current = !named.empty() && named[0] == '/' ? named : directory_of(current) + named;
  }
  if (!writable_kind(info, error)) return false;
  target.file = current;
  target.exists = true;
  target.identity = {info.st_dev, info.st_ino};
  if (S_ISREG(info.st_mode) && info.st_nlink <= 1) {
    target.kind = OutputKind::replace;
    // The permission bits, without set-user-ID and set-group-ID: a results table is no
    // program.
    target.mode = info.st_mode & 01777;
    target.owner = info.st_uid;
    target.group = info.st_gid;
  } else {
    target.kind = OutputKind::in_place;
  }
  return true;
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path, std::string& error) {
  discard();
  OutputTarget target;
  if (!inspect_output_target(path, target, error)) return false;
  kind_ = target.kind;
  file_ = target.file;
  int fd = -1;
  switch (target.kind) {
    case OutputKind::standard_output:
      stream_ = stdout;
      return true;
    case OutputKind::descriptor:
      // A copy, so that closing the stream leaves the descriptor itself open.
      fd = fcntl(target.descriptor, F_DUPFD_CLOEXEC, 3);
      break;
    case OutputKind::in_place: {
      fd = ::open(file_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
      struct stat info;
      // What was opened must still be what was looked at (not a file put there since).
      if (fd >= 0 && (fstat(fd, &info) != 0 ||
                      !(FileIdentity{info.st_dev, info.st_ino} == target.identity))) {
        close(fd);
        error = "changed while it was being opened";
        return false;
      }
      break;
    }
    case OutputKind::replace: {
      const std::string directory = directory_of(file_);
      const std::string name = file_.substr(directory.size());
      fd = create_listed_temporary(
          directory + "." + name.substr(0, longest_temporary_stem) + ".XXXXXX", temporary_,
          slot_, error);
      if (fd < 0) return false;
      if (target.exists) {
        // The replacement is the file it replaces: the same owner (when root may give
        // it) and permission bits; chown first, since it clears the set-ID bits.
        if (geteuid() == 0) {
          (void)fchown(fd, target.owner, target.group);
        } else {
          (void)fchown(fd, static_cast<uid_t>(-1), target.group);
        }
        fchmod(fd, target.mode);
      } else {
        // mkstemp creates the file for its owner only; the result is an ordinary new file.
        fchmod(fd, new_file_mode());
      }
      break;
    }
  }
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  stream_ = fdopen(fd, "w");
  if (stream_ == nullptr) {
    error = std::strerror(errno);
    close(fd);
    discard();
    return false;
  }
  return true;
}

bool OutputFile::write(const std::string& bytes, std::string& error) {
  if (stream_ == nullptr) {
    error = "not open";
    return false;
  }
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) == bytes.size()) return true;
  error = errno != 0 ? std::strerror(errno) : "write error";
  return false;
}

bool OutputFile::flush(std::string& error) {
  if (stream_ == nullptr) {
    error = "not open";
    return false;
  }
  return !stream_error(stream_, error);
}

bool OutputFile::commit(std::string& error) {
  if (stream_ == nullptr) {
    error = "not open";
    return false;
  }
  bool ok = !stream_error(stream_, error);
  std::FILE* stream = stream_;
  stream_ = nullptr;
  if (kind_ == OutputKind::standard_output) return ok;
  if (std::fclose(stream) != 0 && ok) {
    error = std::strerror(errno);
    ok = false;
  }
  if (ok && kind_ == OutputKind::replace &&
      std::rename(temporary_.c_str(), file_.c_str()) != 0) {
    error = std::strerror(errno);
    ok = false;
  }
  if (ok) {
    release_slot(slot_);
    slot_ = -1;
    temporary_.clear();
    return true;
  }
  discard();
  return false;
}

void OutputFile::discard() {
  if (stream_ != nullptr) {
    if (kind_ == OutputKind::standard_output) {
      std::fflush(stream_);
    } else {
      std::fclose(stream_);
    }
    stream_ = nullptr;
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    release_slot(slot_);
    slot_ = -1;
    temporary_.clear();
  }
}

bool write_whole_file(const std::string& path, const std::string& bytes, std::string& error) {
  OutputFile file;
  std::string reason;
  if (!file.open(path, reason) || !file.write(bytes, reason) || !file.commit(reason)) {
    error = "cannot write " + path + ": " + reason;
    return false;
  }
  return true;
}

bool prepare_output_directory(const std::string& path, std::string& error) {
  // Each parent first, then the directory; one that is there already is fine.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = slash == std::string::npos ? path : path.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      error = "cannot create " + part + ": " + std::strerror(errno);
      return false;
    }
    if (slash == std::string::npos) break;
  }
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = "'" + path + "' is not a directory";
    return false;
  }
  // A file created and removed again: the test a read-only mount or a folder without
  // write permission fails (access() would not see the mount, nor an ACL as open does).
  std::string probe;
  int slot = -1;
  std::string reason;
  const int fd = create_listed_temporary(
      path + (path.back() == '/' ? "" : "/") + ".quilmera-batch.XXXXXX", probe, slot, reason);
  if (fd < 0) {
    error = "cannot write in " + path + ": " + reason;
    return false;
  }
  close(fd);
  unlink(probe.c_str());
  release_slot(slot);
  return true;
}

void remove_temporary_files() {
  ending.store(true);
  while (creating.load() != 0) {
  }
  for (int i = 0; i < signal_slots; ++i) {
    if (slot_in_use[i].load()) unlink(slot_paths[i]);
  }
}

void set_signals_to_hold(const std::vector<int>& signals) {
  new_file_mode();  // read the umask now, while the process has one thread
  sigemptyset(&held_signals);
  for (int signal_number : signals) sigaddset(&held_signals, signal_number);
}

}  // namespace quilmera
