// The drive table: dosdevices/ in the current directory maps letters to
// host directories, disc images or shelves of discs. Each drive is opened
// once per run.
#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include "shelffile.h"
#include "volume.h"

namespace dos {

Drive* drive_for(char letter) {
    static std::map<char, std::unique_ptr<Drive>> opened;
    auto it = opened.find(letter);
    if (it != opened.end()) return it->second.get();

    std::unique_ptr<Drive> d;
    if (letter == 0) {
        d = make_dir_drive("/");
    } else {
        for (char c : {char(letter | 0x20), char(letter & ~0x20)}) {
            std::string entry = std::string("dosdevices/") + c + ":";
            struct stat st;
            if (stat(entry.c_str(), &st) != 0) continue;
            char* real = realpath(entry.c_str(), nullptr);
            if (!real) continue;
            std::string r = real;
            std::free(real);
            if (S_ISDIR(st.st_mode))
                d = make_dir_drive(r);
            else if (S_ISREG(st.st_mode) && shelf::names_shelf(r))
                d = make_drive(make_shelf_volume(r));
            else if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))
                d = make_image_drive(r);
            break;
        }
    }
    return (opened[letter] = std::move(d)).get();
}

}  // namespace dos
