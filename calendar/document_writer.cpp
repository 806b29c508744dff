#include "calendar/document_writer.h"
