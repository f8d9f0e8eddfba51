// fuzz_reader.cpp -- arbitrary bytes into the data file reader and the replication-count
// parser, checking what they accept.
//
// The reader must accept only a table the analysis can work on: 1 to NLEVEL levels, every
// level finite, trials at least 1, positive responses within 0 .. trials, a criterion
// strictly between 0 and 1; a rejection names a record within the announced table. The
// count parser must agree with strtol clamped to the 32-bit range (atol without overflow),
// so no text can wrap around to an accepted count.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/arguments.h"
#include "fuzz_input.h"

using namespace quilmera;

namespace {

using fuzz_input::require;

void check_reader(const std::uint8_t* data, std::size_t size) {
  const DataFile first = fuzz_input::read_bytes(data, size);
  const LevelTable& table = first.table;
  const float criterion = first.criterion;
  const int record = first.record;
  const ReadStatus status = first.status;
  switch (status) {
    case ReadStatus::ok:
      require(table.count >= 1 && table.count <= NLEVEL, "level count within 1 .. NLEVEL");
      require(criterion > 0.0f && criterion < 1.0f, "criterion within (0, 1)");
      for (int i = 0; i < table.count; ++i) {
        require(std::isfinite(table.level[i]), "stimulus level finite");
        require(table.trials[i] >= 1, "trials at least 1");
        require(table.positive[i] >= 0, "positive responses at least 0");
        require(table.positive[i] <= table.trials[i], "positive responses at most trials");
      }
      break;
    case ReadStatus::record_invalid:
    case ReadStatus::counts_invalid:
      require(record >= 1 && record <= NLEVEL, "rejected record number within 1 .. NLEVEL");
      break;
    case ReadStatus::header_missing:
    case ReadStatus::too_many_levels:
    case ReadStatus::too_few_levels:
      break;
    case ReadStatus::open_failed:
      require(false, "a stream that is open never gives open_failed");
      break;
    default:
      require(false, "status is one of ReadStatus");
  }

  // The reader keeps no state: the same bytes give the same outcome a second time.
  const DataFile second = fuzz_input::read_bytes(data, size);
  const LevelTable& again = second.table;
  const float criterion_again = second.criterion;
  const int record_again = second.record;
  const ReadStatus status_again = second.status;
  require(status_again == status, "same bytes, same status");
  if (status == ReadStatus::ok) {
    require(again.count == table.count, "same bytes, same level count");
    require(std::memcmp(&criterion_again, &criterion, sizeof criterion) == 0,
            "same bytes, same criterion");
    for (int i = 0; i < table.count; ++i) {
      require(std::memcmp(&again.level[i], &table.level[i], sizeof(float)) == 0 &&
                  again.trials[i] == table.trials[i] &&
                  again.positive[i] == table.positive[i],
              "same bytes, same table");
    }
  } else if (status == ReadStatus::record_invalid || status == ReadStatus::counts_invalid) {
    require(record_again == record, "same bytes, same rejected record");
  }
}

// The bytes up to the first NUL as a command-line argument.
void check_replications(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const void* nul = size == 0 ? nullptr : std::memchr(bytes, '\0', size);
  const std::string text(bytes, nul == nullptr ? size : static_cast<const char*>(nul) - bytes);
  const int count = parse_replications(text.c_str());
  long long reference = std::strtoll(text.c_str(), nullptr, 10);
  if (reference > INT_MAX) reference = INT_MAX;
  if (reference < INT_MIN) reference = INT_MIN;
  require(count == reference, "parse_replications agrees with strtoll clamped to 32 bits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_reader(data, size);
  check_replications(data, size);
  return 0;
}
