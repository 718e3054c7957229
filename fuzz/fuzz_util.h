// What every fuzz target needs: a scratch directory to work in, made once.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace fz {

// A fresh directory under the current one, made the current directory.
// It outlives the run (libFuzzer ends with _exit); scripts/fuzz.sh runs the
// targets in a directory of its own that it empties first.
inline const std::string& scratch() {
    static const std::string dir = [] {
        char tmpl[] = "shelffuzz.XXXXXX";
        if (!mkdtemp(tmpl) || chdir(tmpl) != 0) std::abort();
        char* cwd = getcwd(nullptr, 0);
        std::string d = cwd;
        std::free(cwd);
        return d;
    }();
    return dir;
}

inline void put(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    if (!f) std::abort();
}

// A broken invariant is a crash, so libFuzzer keeps the input.
#define FZ_CHECK(cond)                                                   \
    do {                                                                 \
        if (!(cond)) {                                                   \
            std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                \
        }                                                                \
    } while (0)

}  // namespace fz
