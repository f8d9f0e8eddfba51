// output_file.h -- every file the batch writes, written as what its target is.
//
// An output path is looked at before anything is written (inspect_output_target):
//   "-"                          standard output;
//   /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N
//                                the open descriptor itself, written directly (a pipe, a
//                                process substitution, whatever the shell gave);
//   absent, or a regular file with one link
//                                replaced atomically: the content goes to a new temporary
//                                file in the target's own directory (.<name>.XXXXXX), which
//                                gets the target's permission bits (and, for root, its
//                                owner) and is renamed over the target only once everything
//                                was written and closed without error. A failed run, or
//                                one ended by a signal, leaves the target as it was;
//   a regular file with several hard links, a FIFO, a character device
//                                written in place, opened for writing (a regular file
//                                truncated): replacing it would break the links, or turn
//                                the FIFO or the device node into a plain file;
//   a directory, a block device, a socket
//                                refused.
// A symbolic link is followed to what it names, so the link stays a link and its target
// is what is written, by the rules above; an input of the run is never an output
// (file_identity lets the caller compare).
#ifndef QUILMERA_OUTPUT_OUTPUT_FILE_H
#define QUILMERA_OUTPUT_OUTPUT_FILE_H

#include <cstdio>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quilmera {

// A file as the system knows it: device and inode, links followed.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

// The identity of the file at path ("-": standard input), links followed; false when
// there is no such file.
bool input_identity(const std::string& path, FileIdentity& identity);

enum class OutputKind {
  standard_output,  // "-"
  descriptor,       // an open descriptor named by /dev/stdout, /dev/fd/N, ...
  replace,          // a regular file (or none yet), replaced atomically
  in_place,         // a FIFO, a character device or a file with several links
};

struct OutputTarget {
  OutputKind kind = OutputKind::replace;
  std::string path;       // as given
  std::string file;       // what is written: the path with its symbolic links followed
  int descriptor = -1;    // for descriptor (1 for standard output)
  bool exists = false;    // for replace: a file is there now
  FileIdentity identity;  // when exists (always for the kinds other than replace)
  mode_t mode = 0;        // for replace, when exists: the permission bits to keep
  uid_t owner = 0;
  gid_t group = 0;
};

// Looks at path as described above; false with error set (the system's reason, or what
// the target is that cannot be written) for a directory, a block device, a socket, a bad
// descriptor or a loop of links.
bool inspect_output_target(const std::string& path, OutputTarget& target, std::string& error);

// "standard output" for "-" (and an empty path), the path otherwise.
std::string output_name(const std::string& path);

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Discards the temporary file unless committed.
  ~OutputFile();

  // Opens path ("-": standard output) as its target's kind says: a temporary file beside
  // a regular file, the file itself for one written in place, a copy of a descriptor.
  // Returns false with error set (the reason, from the system) when it cannot.
  bool open(const std::string& path, std::string& error);

  // The stream to write to; valid between open and commit or discard.
  std::FILE* stream() const { return stream_; }

  // Whether what is written goes to a temporary file that replaces the target at commit
  // (nobody sees it before), rather than to a descriptor, FIFO or file written in place.
  bool replaces() const { return kind_ == OutputKind::replace; }

  // Writes bytes; false with error set (the system's reason, as for a full disk) when
  // not all of them could be written.
  bool write(const std::string& bytes, std::string& error);

  // Flushes what was written so far; false with error set when a write failed.
  bool flush(std::string& error);

  // Flushes and closes the stream (standard output is flushed only) and, for a replaced
  // file, renames the temporary file to the target. Returns false with error set, and
  // removes the temporary file, when any of these or an earlier write failed.
  bool commit(std::string& error);

  // Closes the stream and removes the temporary file; a replaced target is not touched.
  void discard();

 private:
  std::FILE* stream_ = nullptr;
  OutputKind kind_ = OutputKind::replace;
  std::string file_;
  std::string temporary_;
  int slot_ = -1;  // the entry in the list of files removed on a signal
};

// Writes bytes to path through an OutputFile. False with error set to "cannot write PATH:
// REASON" when it fails.
bool write_whole_file(const std::string& path, const std::string& bytes, std::string& error);

// Creates the directory path and its missing parents (like mkdir -p), then checks that a
// file can be created in it; false with error set ("cannot create ...", "... is not a
// directory", "cannot write in ...: REASON").
bool prepare_output_directory(const std::string& path, std::string& error);

// Removes the temporary file of every open OutputFile. Async-signal-safe: a signal handler
// calls it. It waits for a file being created on another thread to be listed, and from
// its first call on no new temporary file is created (open fails), so nothing is left.
// Threads that create files block the handled signals while they do (signals_to_hold).
void remove_temporary_files();

// The signals during whose handling remove_temporary_files is called; a thread creating
// a temporary file blocks them meanwhile. Set once, before any thread starts.
void set_signals_to_hold(const std::vector<int>& signals);

}  // namespace quilmera

#endif  // QUILMERA_OUTPUT_OUTPUT_FILE_H
