// The drop file a BBS writes for a door: who is calling, on which node, and
// how long the caller may stay. Only read; a missing or malformed file tells
// nothing and changes nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace door {

struct DropFile {
    std::string path;                     // as given, empty when none was
    std::string node;                     // raw text from the file, may be empty
    std::string user;                     // raw text from the file, may be empty
    std::optional<uint64_t> seconds_left; // none: no limit known
};

// The kind of drop file a path names, by its file name (any case):
// DOOR32.SYS, DOOR.SYS or DORINFOx.DEF (x the node, 1 to 9 or A to Z).
enum class DropKind { none, door32, doorsys, dorinfo };
DropKind drop_kind(const std::string& path);

// Parses a drop file's text of the given kind; `name` is its file name
// (DORINFOx.DEF gives the node).
DropFile parse_dropfile(DropKind kind, const std::string& name, const std::string& text);

// The first argument that names a drop file, read. Reading never blocks
// (a FIFO or a device is not a drop file) and stops at 64 KiB.
DropFile dropfile(int argc, char** argv);

}  // namespace door
