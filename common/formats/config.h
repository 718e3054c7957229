// cdrom.cfg: the drive letter and the download directory, one line.
#pragma once
#include <string>

namespace cfg {

inline const std::string kCfgName = "cdrom.cfg";  // in the door directory

extern std::string cfgline;   // the line as read, without its line end
extern std::string diskpath;  // the disc's root, such as D:\ (mapper)
extern std::string datapath;  // the download directory with a trailing backslash (door)

// Reads cdrom.cfg; when it cannot be opened, prints the message and ends the program.
void loadcfg();

enum class SaveResult { cannot_create, write_failed, ok };
SaveResult savecfg(const std::string& line);

}  // namespace cfg
