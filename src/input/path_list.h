// path_list.h -- a list of paths, one a line, as --files-from reads it.
//
// The list is read once, whole, before any work, so every task of a split run sees the
// same data sets in the same order whatever appears in their folders meanwhile.
#ifndef QUILMERA_INPUT_PATH_LIST_H
#define QUILMERA_INPUT_PATH_LIST_H

#include <cstdio>
#include <string>
#include <vector>

namespace quilmera {

// Reads in to its end and appends one path per line to paths, in order. A line ends at a
// line feed (a carriage return before it is dropped, so a list saved with CRLF line ends
// reads the same); the last line needs no line end. Empty lines are skipped; any other
// line is a path exactly as written, blanks included. Returns false with error set (one
// line, naming the line from 1) for a line holding a NUL byte, which no path can, or when
// reading fails (with the system's reason).
bool read_path_list(std::FILE* in, std::vector<std::string>& paths, std::string& error);

}  // namespace quilmera

#endif  // QUILMERA_INPUT_PATH_LIST_H
