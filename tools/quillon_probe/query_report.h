#pragma once
// The answer to a query in words: the moment as read, the answer, and the first matching event
// or the reasons the events near the moment were passed over.

#include <ostream>

#include "tools/quillon_probe/query_explanation.h"

namespace quillon::probe {

void printQueryReport(std::ostream& out, const QueryArguments& query,
                      const QueryExplanation& explanation);

}  // namespace quillon::probe
