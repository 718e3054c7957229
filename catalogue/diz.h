// The description an archive carries inside it (FILE_ID.DIZ or DESC.SDI),
// read through the drive without copying the archive out.
#pragma once
#include <string>
#include <string_view>

#include "formats/descriptions.h"

namespace catalogue {

// Whether a DOS name is one of an archive libarchive reads.
bool archive_name(std::string_view dos_name);

// The description member at the archive's top, cleaned; empty when the
// file holds none, is damaged, or would cost more than a few reads of its
// own directory to tell.
desc::Text archive_description(const std::string& path);

// Bytes read from archives so far, for the sysop's record and the bench.
extern uint64_t archive_bytes;

}  // namespace catalogue
