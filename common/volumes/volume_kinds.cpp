// The one list of the kinds of volume, for a drive entry and for a disc of
// a shelf alike: a new kind is one file and one line here.
#include "volumes/volume.h"

namespace dos {

namespace {

// Tried in turn on what a path leads to. A shelf is a regular file too,
// told apart by its name, so it comes before the image.
constexpr VolumeMaker kVolumeKinds[] = {dir_volume, shelf_volume, image_volume};

}  // namespace

std::unique_ptr<Volume> volume_of(const std::string& path, const struct stat& st, bool shelves, int& fd) {
    for (VolumeMaker make : kVolumeKinds) {
        if (make == shelf_volume && !shelves) continue;
        if (std::unique_ptr<Volume> v = make(path, st, fd)) return v;
    }
    return nullptr;
}

}  // namespace dos
