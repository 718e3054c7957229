// The drive table: dosdevices/ in the current directory maps letters to
// what a volume reads (a host directory, a disc image, a shelf of discs).
// Each drive is opened once per run; an image, a device or a shelf until
// close_discs().
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <set>

#include "dos/drive.h"

namespace dos {

namespace {

std::unique_ptr<Volume> volume_at(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return nullptr;
    return volume_of(path, st);
}

std::map<char, std::unique_ptr<Drive>> opened;
std::set<char> discs;  // letters on read-only media: images, devices, shelves

}  // namespace

void close_discs() {
    for (char c : discs) opened.erase(c);
    discs.clear();
}

Drive* drive_for(char letter) {
    auto it = opened.find(letter);
    if (it != opened.end()) return it->second.get();

    std::unique_ptr<Volume> v;
    if (letter == 0) {
        v = volume_at("/");
    } else {
        for (char c : {lower_letter(letter), upper_letter(letter)}) {
            std::string entry = std::string("dosdevices/") + c + ":";
            char* real = realpath(entry.c_str(), nullptr);
            if (!real) continue;
            std::string r = real;
            std::free(real);
            v = volume_at(r);
            if (v && v->read_only()) discs.insert(letter);
            break;
        }
    }
    Drive* d = (opened[letter] = v ? std::make_unique<Drive>(std::move(v)) : nullptr).get();
    // Host paths are mostly the door directory's own files.
    if (d && letter == 0) d->keep(parse_path(".").parts);
    return d;
}

}  // namespace dos
