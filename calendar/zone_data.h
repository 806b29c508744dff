#pragma once
// Where the date library finds the zone rules; useZoneData and zoneDataVersion (time_zone.h)
// are the callers' side of it.

#include <string>

namespace quillon::calendar {

// Points the date library at the zone data, unless useZoneData already did: on Windows the
// "tzdata" folder beside the program; nothing on Linux. Called before a zone is first looked
// up. Never throws.
void prepareZoneData();

// The last year whose changes the compiled files list for a zone whose rules go on for ever
// (zic lists them up to 2037, or up to the last year the zone's rules or lines name, as
// Palestine's rules name years up to 2086), read from the text rules where those are what the
// date library reads; 2037 on Linux, whose compiled files say it themselves. `zone` is the
// name of a zone, not of a link. Never throws.
int lastListedYear(const std::string& zone);

}  // namespace quillon::calendar
