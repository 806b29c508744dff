#pragma once
// Searches of one document from starts that never decrease, whose answers are remembered, so
// that all the searches of one document add up to a single pass over it however much the
// texts searched overlap. The extraction needs them where a field's text may run to the end of
// the document for every event: a fresh search of each such text would make it quadratic.
#include <cstddef>
#include <string_view>

#include "newsfilter/text_rules.h"

namespace quillon {

// `find(document, start)` is the first position at or after `start` where what is sought
// stands, or notFound; it reads the document from `start` on only as far as its answer (give
// or take a block), so the remembered answers keep the whole a single pass.
template <std::size_t (*find)(std::string_view, std::size_t)>
class ForwardScan {
 public:
  explicit ForwardScan(std::string_view document) : document_(document) {}

  // The first position at or after `start` where it stands, or notFound; `start` must not be
  // below that of the call before.
  std::size_t from(std::size_t start) {
    if (answered_ && (answer_ == notFound || answer_ >= start)) return answer_;
    answer_ = start < document_.size() ? find(document_, start) : notFound;
    answered_ = true;
    return answer_;
  }

 private:
  std::string_view document_;
  bool answered_ = false;
  std::size_t answer_ = notFound;
};

}  // namespace quillon
