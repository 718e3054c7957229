// The caller's console: any bytes at all come back as lines without a CR or
// LF, an erase key or a Ctrl-C, each within its limit, and the reader comes
// to the end of the input, telnet commands and all, or to a Ctrl-C.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "dos/dosio.h"
#include "dos/drive.h"
#include "dos/stream.h"
#include "host/console.h"
#include "host/program.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int in = memfd_create("caller", MFD_CLOEXEC);
    FZ_CHECK(in >= 0 && sink >= 0);
    FZ_CHECK(write(in, data, size) == ssize_t(size));
    lseek(in, 0, SEEK_SET);
    dos::con::use_fds(in, sink);
    dos::hangup = 0;

    // The first byte picks the limit, so short and long limits both get cut.
    size_t max = size ? size_t(data[0] % 64) + 1 : 12;
    std::string s;
    size_t lines = 0;
    while (dos::con::readline(s, max)) {
        FZ_CHECK(s.size() <= max);
        FZ_CHECK(s.find_first_of("\r\n\x1a\b\x7f\x03") == std::string::npos);
        dos::con::out(s);  // echoed back the way the door prints names
        dos::con::line("");
        FZ_CHECK(++lines <= size);  // every line takes at least one byte
    }
    FZ_CHECK(s.empty());
    FZ_CHECK(dos::hangup == 0 || dos::hangup == dos::kCtrlC);
    FZ_CHECK(!dos::con::readline(s, max));  // the end stays the end
    dos::con::flush();
    close(in);
    dos::con::use_fds(0, 1);
    dos::hangup = 0;
    return 0;
}
