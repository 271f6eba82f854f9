// Outside text shown in a message, made safe for a terminal.
#pragma once

#include <string>
#include <string_view>

namespace ringwalk {

// `text` in single quotes: printable ASCII as it stands, every other byte
// (and the quote and backslash) as \xNN; "..." after it when `cut` says the
// text was cut short.
std::string quoted(std::string_view text, bool cut = false);

// A file name as a message shows it before a colon ("ring.txt:3: ..."):
// as it stands, unless quoting changes it (a byte a terminal could take
// for a command, a quote, a backslash), and then quoted.
std::string file_name(std::string_view name);

}  // namespace ringwalk
