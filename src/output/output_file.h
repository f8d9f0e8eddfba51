// output_file.h -- a file that appears complete or not at all.
//
// The content is written to a new temporary file in the target's directory (named
// .<target name>.XXXXXX) and renamed over the target only once everything was written
// and the file closed without error. A failed run, or one ended by a signal, leaves the
// target as it was: absent, or the complete file of an earlier run.
#ifndef QUILMERA_OUTPUT_OUTPUT_FILE_H
#define QUILMERA_OUTPUT_OUTPUT_FILE_H

#include <cstdio>
#include <string>

namespace quilmera {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Discards the temporary file unless committed.
  ~OutputFile();

  // Creates the temporary file beside path. Returns false with error set (the reason,
  // from the system) when it cannot be created.
  bool open(const std::string& path, std::string& error);

  // The stream to write to; valid between open and commit or discard.
  std::FILE* stream() const { return stream_; }

  // Writes bytes to the temporary file; false with error set (the system's reason, as for
  // a full disk) when not all of them could be written.
  bool write(const std::string& bytes, std::string& error);

  // Flushes and closes the temporary file and renames it to the target. Returns false
  // with error set, and removes the temporary file, when any of these or an earlier
  // write failed.
  bool commit(std::string& error);

  // Closes and removes the temporary file; the target is not touched.
  void discard();

 private:
  std::FILE* stream_ = nullptr;
  std::string path_;
  std::string temporary_;
  int slot_ = -1;  // the entry in the list of files removed on a signal
};

// Writes bytes to path through an OutputFile: complete or not at all. False with error
// set to "cannot write PATH: REASON" when it fails.
bool write_whole_file(const std::string& path, const std::string& bytes, std::string& error);

// From now on SIGINT, SIGTERM and SIGHUP remove the temporary files of every open
// OutputFile before the process ends by the signal.
void remove_temporary_files_on_signals();

}  // namespace quilmera

#endif  // QUILMERA_OUTPUT_OUTPUT_FILE_H
