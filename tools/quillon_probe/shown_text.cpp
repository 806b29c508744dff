/*
 * Turns stored calendar text into table cells by decoding entities first and escaping afterwards,
 * so a decoded character still passes through the cell's escaping and width limit.
 */
#include "tools/quillon_probe/shown_text.h"

#include <array>

namespace quillon::probe {

namespace {

struct Entity {
  std::string_view name;  // between '&' and ';'
  char character;
};

constexpr std::array<Entity, 5> entities = {{
    {"amp", '&'},
    {"lt", '<'},
    {"gt", '>'},
    {"quot", '"'},
    {"apos", '\''},
}};

}  // namespace

std::string decodeEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '&') {
      const std::string_view rest = text.substr(at + 1);
      bool decoded = false;
      for (const Entity& entity : entities) {
        // The size test comes first because rest[entity.name.size()] must exist; a name cut off
        // before its ';' stays as written.
        if (rest.size() > entity.name.size() && rest.starts_with(entity.name) &&
            rest[entity.name.size()] == ';') {
          out += entity.character;
          // Stops on the ';' so that the loop's ++at passes it: a four-byte reference at 0 moves
          // at to 3, then 4.
          at += entity.name.size() + 1;
          decoded = true;
          break;
        }
      }
      if (decoded) continue;
    }
    out += text[at];
  }
  return out;
}

std::string shownCell(std::string_view text, std::size_t width) {
  return calendar::escapeCell(decodeEntities(text), width);
}

}  // namespace quillon::probe
