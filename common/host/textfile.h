// A small file of settings that another program wrote (a BBS's drop file),
// read whole by its path.
#pragma once
#include <cstddef>
#include <string>

namespace dos {

// At most `max` bytes of the regular file at `path` into `text`. A link in
// the last place could name any file the program may read (/etc/shadow), so
// it is refused, and so is a FIFO or a device, without blocking on it. False
// with the cause in `why` when the file cannot be read so.
bool read_settings(const std::string& path, size_t max, std::string& text, std::string& why);

}  // namespace dos
