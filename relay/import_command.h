#pragma once
// `calendar-relay import FILE...`: past weeks added to the archive, all or nothing. Each file
// is read by an import reader (reader.h); the weeks it gives are staged beside the archive's
// entries, and only when every file read whole are they put in place, through a journal that a
// later import or relay finishes (or drops) when this one was killed on the way. Imports take
// turns through the archive's lock; the relay never waits for it.

#include <optional>
#include <string>
#include <vector>

#include "relay/command_line.h"
#include "relay/state_directory.h"

namespace quillon::relay {

// The files of the command, opened before the command gives up root (they may be root's).
std::vector<NativeHandle> openImportFiles(const CommandLine& line);

// The zone the archive keeps its events in, which the first start or import that names one
// records (an archive a relay of an older version kept names it in its settings): a different
// one is refused with one line (Refusal). Empty while none is known.
std::string takeArchiveZone(const Directory& state, const Directory& archive,
                            const std::optional<std::string>& given);

int importCommand(const CommandLine& line, const std::vector<NativeHandle>& files);

// What an import killed on the way left: its journal finished, its staged weeks put in place,
// or, with no journal, dropped. Run under the archive's lock.
void recoverImport(const Directory& archive);

}  // namespace quillon::relay
