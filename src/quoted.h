// Outside text shown in a message, made safe for a terminal.
#pragma once

#include <string>
#include <string_view>

namespace ringwalk {

// `text` in single quotes: printable ASCII as it stands, every other byte
// (and the quote and backslash) as \xNN; "..." after it when `cut` says the
// text was cut short.
std::string quoted(std::string_view text, bool cut = false);

}  // namespace ringwalk
