#pragma once
// Searches of one document from starts that never decrease, whose answers are remembered, so
// that all the searches of one document add up to a single pass over it however much the
// texts searched overlap. The extraction needs them where a field's text may run to the end of
// the document for every event: a fresh search of each such text would make it quadratic.
#include <cstddef>
#include <string_view>

#include "newsfilter/text_rules.h"

namespace quillon {

// `wanted(document, at)` tells whether what is sought stands at `at`.
template <bool (*wanted)(std::string_view, std::size_t)>
class ForwardScan {
 public:
  explicit ForwardScan(std::string_view document) : document_(document) {}

  // The first position at or after `start` where it stands, or notFound; `start` must not be
  // below that of the call before.
  std::size_t from(std::size_t start) {
    if (answered_ && (answer_ == notFound || answer_ >= start)) return answer_;
    answer_ = notFound;
    for (std::size_t at = start; at < document_.size(); ++at) {
      if (wanted(document_, at)) {
        answer_ = at;
        break;
      }
    }
    answered_ = true;
    return answer_;
  }

 private:
  std::string_view document_;
  bool answered_ = false;
  std::size_t answer_ = notFound;
};

}  // namespace quillon
