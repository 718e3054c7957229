// The drop file a BBS writes for a door: who is calling, on which node, how
// long the caller may stay and may fetch, and where the caller's line is.
// Only read; a missing or malformed file tells nothing and changes nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace door {

struct DropFile {
    std::string path;                     // as given, empty when none was
    std::string node;                     // a node number as the file gives it, or empty
    std::string user;                     // raw text from the file, may be empty
    std::optional<uint64_t> seconds_left; // none: no limit known
    // DOOR32.SYS: comm type 2 (telnet) hands over the caller's socket.
    bool socket = false;
    std::optional<int> handle;  // the socket's descriptor, when it is a number
    // DOOR.SYS: K downloaded today and the daily maximum (0: none given).
    std::optional<uint64_t> k_today, k_daily;
    // What the file held that could not be used, for the record.
    std::vector<std::string> problems;
};

// The kind of drop file a path names, by its file name (any case):
// DOOR32.SYS, DOOR.SYS or DORINFOx.DEF (x the node, 1 to 9 or A to Z).
enum class DropKind { none, door32, doorsys, dorinfo };
DropKind drop_kind(const std::string& path);

// Parses a drop file's text of the given kind; `name` is its file name
// (DORINFOx.DEF gives the node).
DropFile parse_dropfile(DropKind kind, const std::string& name, const std::string& text);

// The first argument that names a drop file, read. Only a regular file is
// read, never through a link in its last component; reading never blocks
// (a FIFO or a device is not a drop file) and stops at 64 KiB.
DropFile dropfile(int argc, char** argv);

// A node number as the door takes it: digits only, at most kMaxNode.
constexpr unsigned kMaxNode = 65535;
std::optional<unsigned> node_number(const std::string& text);

}  // namespace door
