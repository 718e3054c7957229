// Without an image reader, an image entry is a drive that shows nothing.
#include "drive.h"

namespace dos {

std::unique_ptr<Drive> make_image_drive(const std::string&) { return nullptr; }

}  // namespace dos
