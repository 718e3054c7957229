// A disc that changes while the door reads it: an entry the door has just
// checked is swapped, again and again, for a link off the disc. Whatever the
// timing, a visit copies the disc's own file or fails to open it; it never
// copies what lies outside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <thread>

#include "harness.h"

using namespace th;

namespace {

// Exchanges two entries of one directory for as long as it lives.
class Swapper {
public:
    Swapper(const std::string& dir, const std::string& a, const std::string& b) {
        fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        t_ = std::thread([this, a, b] {
            while (!stop_) {
                if (renameat2(fd_, a.c_str(), fd_, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
            }
        });
    }
    ~Swapper() {
        stop_ = true;
        t_.join();
        close(fd_);
    }
    long swaps() const { return swaps_; }

private:
    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<long> swaps_{0};
    std::thread t_;
};

}  // namespace

TEST(EscapeSwap, an_entry_swapped_for_a_link_off_the_disc_is_never_copied) {
    struct Case {
        const char* what;
        std::string map, request, name;  // name: the entry of disc/ that is swapped
    };
    const Case cases[] = {
        {"a file swapped for a link to a file outside", "*D:\\\nFILE.ZIP\n", "file.zip", "FILE.ZIP"},
        {"a directory swapped for a link to a directory outside", "*D:\\SUB\\\nFILE.ZIP\n", "file.zip", "SUB"},
    };
    const int kVisits = 100;
    for (const Case& c : cases) {
        Site s;
        const std::string mine = random_bytes(30000, 1), secret = "secret " + random_bytes(30000, 2);
        mkdirs(s.disc + "/SUB");
        mkdirs(s.dir / "outside/SUB");
        write_file(s.disc + "/FILE.ZIP", mine);
        write_file(s.disc + "/SUB/FILE.ZIP", mine);
        write_file(s.dir / "outside/FILE.ZIP", secret);
        write_file(s.dir / "outside/SUB/FILE.ZIP", secret);
        symlink_to(s.dir / ("outside/" + c.name), s.disc + "/SWAP");
        s.map(c.map);

        int copied = 0, refused = 0;
        long swaps;
        {
            Swapper swap(s.disc, c.name, "SWAP");
            for (int i = 0; i < kVisits; ++i) {
                Result r = s.door(c.request + "\r\r");
                EXPECT_EQ(0, r.status) << c.what;
                EXPECT_EQ("", r.err) << c.what;
                std::string got = read_file(s.dl + "/FILE.ZIP");
                if (r.out.find(screen::open_input) != std::string::npos) {
                    EXPECT_EQ("", got) << c.what;
                    ++refused;
                } else {
                    ASSERT_TRUE(got == mine) << c.what << ": visit " << i << " copied "
                                             << (got == secret ? "the file outside the disc" : "something else");
                    ++copied;
                }
            }
            swaps = swap.swaps();
        }
        EXPECT_EQ(kVisits, copied + refused) << c.what;
        EXPECT_GT(swaps, 0) << c.what << ": the entries were never swapped";
    }
}
