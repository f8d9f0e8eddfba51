// fuzz_plot_record.cpp -- arbitrary bytes into the reader of the plot data an SVG plot
// file keeps (what quilmera-batch report reads back from a plot folder anyone may edit).
//
// The reader either refuses the bytes with a reason or accepts them; what it accepts,
// written again and read again, must give the same record: nothing is lost or changed
// on the way, whatever the numbers and strings.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "plot/plot_record.h"

using namespace quilmera;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  PlotData plot;
  std::string error;
  if (!read_plot_record(text, plot, error)) {
    fuzz_input::require(!error.empty(), "a refused record has a reason");
    return 0;
  }
  const std::string record = plot_record(plot);
  PlotData again;
  fuzz_input::require(read_plot_record(record, again, error), "a written record reads back");
  fuzz_input::require(plot_record(again) == record, "a record read back is the same record");
  return 0;
}
