/*
 * Escapes text byte by byte, so a UTF-8 letter becomes several \xNN groups, and uses the same pass
 * to tell whether a file name needs quoting.
 */
#include "quoted.h"

#include <cstdio>

namespace ringwalk {

std::string quoted(std::string_view text, bool cut) {
  std::string out = "'";
  for (char byte : text) {
    unsigned char c = static_cast<unsigned char>(byte);
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '\'') {
      out += byte;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  if (cut) out += "...";
  out += "'";
  return out;
}

std::string file_name(std::string_view name) {
  std::string q = quoted(name);
  // An escape turns one byte into four, so growth by just the two quotes means nothing was
  // changed.
  return q.size() == name.size() + 2 ? std::string(name) : q;
}

}  // namespace ringwalk
