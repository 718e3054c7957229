// The run behind shelflist: the map's files, their descriptions, the sort,
// DESCRIPT.ZIP.
#pragma once

namespace catalogue {

// Ends the program.
[[noreturn]] void listdisc();

}  // namespace catalogue
