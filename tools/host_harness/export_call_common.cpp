/*
 * Builds the key by which the 64-bit and native callExport looks up the typed caller for a
 * signature.
 */
#include "tools/host_harness/export_call.h"

namespace harness {

std::string argumentKinds(const std::vector<Argument>& arguments) {
  std::string kinds;
  for (const Argument& argument : arguments) {
    switch (argument.kind) {
      case Argument::Kind::integer:
        kinds += 'i';
        break;
      case Argument::Kind::real:
        kinds += 'd';
        break;
      case Argument::Kind::text:
        kinds += 'p';
        break;
    }
  }
  // Without arguments this is the empty string.
  return kinds;
}

}  // namespace harness
