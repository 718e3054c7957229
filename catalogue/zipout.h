// DESCRIPT.ZIP: written with libarchive beside the old one and put in its
// place when whole; its archive comment carries shelflist's mark, which
// tells the catalogue from a zip of the sysop's own.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "dos/stream.h"

struct archive;

namespace catalogue {

// The archive comment: its first bytes are the mark.
inline const std::string kMark = "shelflist: list of CDROM files sorted by description";

enum class Owner { nobody, shelflist, sysop };
// Who wrote the file at `path`: nobody when there is none.
Owner zip_owner(const std::string& path);

class ZipOut {
public:
    // nullptr when the file cannot be made there.
    static std::unique_ptr<ZipOut> open(const std::string& path, const std::string& member);
    ~ZipOut();
    bool write(std::string_view s);  // into the member, in blocks
    // Ends the archive and puts it in place; false leaves the old one.
    bool commit();

    std::unique_ptr<dos::Replacement> file;
    ::archive* a = nullptr;
    std::string tail;  // the bytes held back: the end record, which gets the comment
    std::string block;  // the member's bytes not yet given to libarchive
    bool failed = false;
};

}  // namespace catalogue
