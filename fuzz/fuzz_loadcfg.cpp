// cdrom.cfg of any bytes: the paths come out whole, without a line end.
#include "formats/config.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::scratch();
    // loadcfg ends the program when the file is missing, so it always exists.
    fz::put("cdrom.cfg", data, size);
    cfg::loadcfg();
    const std::string& line = cfg::cfgline;
    FZ_CHECK(line.size() <= size);
    FZ_CHECK(line.find_first_of("\r\n\x1a") == std::string::npos);
    FZ_CHECK(cfg::diskpath == line.substr(0, 1) + ":\\");
    FZ_CHECK(cfg::datapath == (line.size() > 1 ? line.substr(1) : std::string()) + "\\");
    return 0;
}
