// Path cleaning happens here, once, before any drive is asked.
#include "dos/dospath.h"

#include <optional>
#include <string>

#include "host/program.h"

namespace dos {

static bool is_sep(char c) { return c == '\\' || c == '/'; }

// Appends to what `out` already holds, so ".." can remove a component an earlier call added:
// current directory /a/b, then "../x", gives {"a", "x"}.
static void add_components(std::string_view s, Components& out) {
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_sep(s[i])) ++i;
        size_t j = i;
        while (j < s.size() && !is_sep(s[j])) ++j;
        std::string_view c = s.substr(i, j - i);
        if (c.empty() || c == ".") {
        } else if (c == "..") {
            if (!out.empty()) out.pop_back();
        } else {
            out.emplace_back(c);
        }
        i = j;
    }
}

DosPath parse_path(std::string_view path) {
    DosPath p;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
        p.drive = upper_letter(path[0]);
        // "D:FOO" and "D:\FOO" both give {"FOO"}: even without a separator the path starts at the
        // drive's root.
        add_components(path.substr(2), p.parts);
        return p;
    }
    if (path.empty() || !is_sep(path[0])) {
        // Without the current directory a relative path names nothing, never
        // the same path from the root.
        std::optional<std::string> at = current_dir();
        if (!at) {
            p.drive = kNoDrive;
            return p;
        }
        add_components(*at, p.parts);
    }
    add_components(path, p.parts);
    return p;
}

void split_last(std::string_view path, std::string& dir, std::string& last) {
    // Stops after the last separator or a leading "D:", which stays in `dir`: "D:*.*" gives "D:"
    // and "*.*", a bare name an empty `dir`.
    size_t i = path.size();
    while (i > 0 && !is_sep(path[i - 1]) && !(i == 2 && path[1] == ':')) --i;
    // `path` must not view the text of `dir`, which is overwritten before `last` is cut from it.
    dir.assign(path.substr(0, i));
    last.assign(path.substr(i));
}

}  // namespace dos
