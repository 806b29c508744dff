#pragma once
// The reasons a CSV import is refused, rows of the engine's failure table
// (calendar_failure.h) in the same form: X(name, group, message).

#define QUILLON_CSV_FAILURES(X)
