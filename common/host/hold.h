// What asking for an exclusive hold on a directory came to: held by this
// process, busy (another holds it), or no such directory.
#pragma once

namespace dos {

enum class Locked { held, busy, missing };

}  // namespace dos
