#include "calendar/csv_reader.h"
