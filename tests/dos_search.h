// What a directory search returns, in this process: each entry's DOS name
// and attribute byte, in search order.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "dos/dosio.h"
#include "dos/drive.h"
#include "dos/stream.h"
#include "host/console.h"
#include "host/program.h"

namespace th {

inline std::vector<std::pair<std::string, int>> search(const std::string& pattern) {
    std::vector<std::pair<std::string, int>> got;
    dos::ffblk ff;
    for (int done = dos::findfirst(pattern, &ff, 63); !done; done = dos::findnext(&ff))
        got.push_back({ff.ff_name, ff.ff_attrib});
    return got;
}

}  // namespace th
