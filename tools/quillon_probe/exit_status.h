#pragma once
// quillon-probe's exit statuses.

namespace quillon::probe {

inline constexpr int exitDone = 0;
inline constexpr int exitFailed = 1;        // the download, the output or memory failed
inline constexpr int exitUsage = 2;         // bad arguments or unreadable input
inline constexpr int exitDisagreement = 3;  // the probe disagrees with the library: its own fault

}  // namespace quillon::probe
