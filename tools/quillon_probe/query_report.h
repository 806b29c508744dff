#pragma once
// The answer to a query in words: the answer first, with the first matching event or the
// reasons the events near the moment were passed over, then the query and the moment as read.

#include <ostream>

#include "tools/quillon_probe/query_explanation.h"

namespace quillon::probe {

void printQueryReport(std::ostream& out, const QueryArguments& query,
                      const QueryExplanation& explanation);

}  // namespace quillon::probe
