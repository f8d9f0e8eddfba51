// output_file.cpp -- a file that appears complete or not at all.
#include "output/output_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quilmera {

namespace {

// The temporary files a signal handler removes: a fixed table of path buffers, each
// claimed by one OutputFile. A slot's path is written before the slot is marked in use
// and the mark is cleared before the path changes, so the handler only ever reads a
// complete path; it calls nothing but unlink, which is async-signal-safe. A file that
// finds no free slot is simply not removed on a signal.
constexpr int signal_slots = 64;
constexpr std::size_t slot_path_size = 4096;
char slot_paths[signal_slots][slot_path_size];
std::atomic<bool> slot_in_use[signal_slots];
std::atomic<bool> slot_claimed[signal_slots];

int claim_slot(const std::string& path) {
  if (path.size() >= slot_path_size) return -1;
  for (int i = 0; i < signal_slots; ++i) {
    bool expected = false;
    if (slot_claimed[i].compare_exchange_strong(expected, true)) {
      std::memcpy(slot_paths[i], path.c_str(), path.size() + 1);
      slot_in_use[i].store(true);
      return i;
    }
  }
  return -1;
}

void release_slot(int slot) {
  if (slot < 0) return;
  slot_in_use[slot].store(false);
  slot_claimed[slot].store(false);
}

void remove_and_reraise(int signal_number) {
  for (int i = 0; i < signal_slots; ++i) {
    if (slot_in_use[i].load()) unlink(slot_paths[i]);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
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

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path, std::string& error) {
  discard();
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::vector<char> pattern;
  const std::string text = directory + "." + name + ".XXXXXX";
  pattern.assign(text.begin(), text.end());
  pattern.push_back('\0');
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  temporary_ = pattern.data();
  slot_ = claim_slot(temporary_);
  // mkstemp creates the file for its owner only; the result is an ordinary new file.
  fchmod(fd, new_file_mode());
  stream_ = fdopen(fd, "w");
  if (stream_ == nullptr) {
    error = std::strerror(errno);
    close(fd);
    discard();
    return false;
  }
  path_ = path;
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

bool write_whole_file(const std::string& path, const std::string& bytes, std::string& error) {
  OutputFile file;
  std::string reason;
  if (!file.open(path, reason) || !file.write(bytes, reason) || !file.commit(reason)) {
    error = "cannot write " + path + ": " + reason;
    return false;
  }
  return true;
}

bool OutputFile::commit(std::string& error) {
  if (stream_ == nullptr) {
    error = "not open";
    return false;
  }
  bool ok = true;
  errno = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) {
    error = errno != 0 ? std::strerror(errno) : "write error";
    ok = false;
  }
  std::FILE* stream = stream_;
  stream_ = nullptr;
  if (std::fclose(stream) != 0 && ok) {
    error = std::strerror(errno);
    ok = false;
  }
  if (ok && std::rename(temporary_.c_str(), path_.c_str()) != 0) {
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
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    release_slot(slot_);
    slot_ = -1;
    temporary_.clear();
  }
}

void remove_temporary_files_on_signals() {
  new_file_mode();  // read the umask now, while the process has one thread
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = remove_and_reraise;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace quilmera
