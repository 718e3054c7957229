// Writes the bench's images that no mastering tool makes, with the tests'
// raw writer: a root of millions of records, a sparse root that declares
// 4 GiB, ten big directories, and a tiny disc whose minimum read is known.
//
//   hostile_disc wide N OUT        root of N files F0000000.ZIP.., one shared extent; prints the root's bytes
//   hostile_disc lower N OUT       the same in lower case, f0000000.txt.., as a relaxed disc holds them
//   hostile_disc long N OUT        root of N level-3 names LONG_FILE_NAME_000000.TEXT..
//   hostile_disc sparse OUT        root of 4 GiB (a hole) holding A.TXT, B.TXT
//   hostile_disc ten N OUT         DIR0..DIR9 of N files each
//   hostile_disc tiny OUT          DIR\SMALL.TXT of 1,000 bytes; prints the minimum read
//   hostile_disc holes N SIZE OUT  N files H0.BIN.. of SIZE bytes, each in a hole of the image
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "iso_writer.h"

using namespace th::isow;

namespace {

std::string fname(const char* fmt, long i) {
    char b[40];
    std::snprintf(b, sizeof b, fmt, i);
    return b;
}

bool save(const std::string& path, const std::string& bytes, uint64_t size = 0) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    f.close();
    return f && (size <= bytes.size() || ::truncate(path.c_str(), off_t(size)) == 0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if ((mode == "wide" || mode == "lower" || mode == "long") && argc == 4) {
        long n = std::atol(argv[2]);
        const char* fmt = mode == "wide" ? "F%07ld.ZIP;1" : mode == "lower" ? "f%07ld.txt;1" : "LONG_FILE_NAME_%06ld.TEXT;1";
        Writer w;
        uint32_t data = w.put("x");
        // Records straight into one string: a vector of five million would cost more than the image.
        std::string body;
        for (long i = 0; i < n; ++i) {
            std::string r = record({fname(fmt, i), data, 1});
            if ((body.size() + 68) % kBlock + r.size() > kBlock) body.resize((body.size() + 68 + kBlock) / kBlock * kBlock - 68, '\0');
            body += r;
        }
        uint32_t root = w.raw_dir(body);
        if (!save(argv[3], w.finish(root, w.dir_size))) return 1;
        std::printf("%u\n", unsigned(w.dir_size));  // the root's bytes: what a walk of it must read
        return 0;
    }
    if (mode == "sparse" && argc == 3) {
        Writer w;
        uint32_t a = w.put("alpha"), b = w.put("bravo");
        constexpr uint32_t kDeclared = 0xFFFFF800u;
        uint32_t root = w.dir({{"A.TXT;1", a, 5}, {"B.TXT;1", b, 5}});
        return save(argv[2], w.finish(root, kDeclared), uint64_t(root) * kBlock + kDeclared) ? 0 : 1;
    }
    if (mode == "ten" && argc == 4) {
        long n = std::atol(argv[2]);
        Writer w;
        uint32_t data = w.put("x");
        std::vector<Rec> dirs;
        for (int d = 0; d < 10; ++d) {
            std::vector<Rec> recs;
            for (long i = 0; i < n; ++i) recs.push_back({fname("F%06ld.ZIP;1", i), data, 1});
            uint32_t at = w.dir(recs);
            dirs.push_back({fname("DIR%ld", d), at, w.dir_size, kDir});
        }
        uint32_t root = w.dir(dirs);
        return save(argv[3], w.finish(root, w.dir_size)) ? 0 : 1;
    }
    if (mode == "tiny" && argc == 3) {
        Writer w;
        uint32_t f = w.put(std::string(1000, 's'));
        uint32_t sub = w.dir({{"SMALL.TXT;1", f, 1000}}, w.next() + 1, kBlock);
        uint32_t sub_size = w.dir_size;
        uint32_t root = w.dir({{"DIR", sub, sub_size, kDir}});
        if (!save(argv[2], w.finish(root, w.dir_size))) return 1;
        // The primary descriptor, both directories, the file.
        std::printf("%u\n", unsigned(kBlock + w.dir_size + sub_size + 1000));
        return 0;
    }
    if (mode == "holes" && argc == 5) {
        long n = std::atol(argv[2]);
        uint64_t size = std::strtoull(argv[3], nullptr, 10);
        if (size > UINT32_MAX) return 2;
        Writer w;
        std::vector<Rec> recs;
        uint32_t extent = 64;  // past the root
        for (long i = 0; i < n; ++i) {
            recs.push_back({fname("H%ld.BIN;1", i), extent, uint32_t(size)});
            extent += uint32_t(size / kBlock + 1);
        }
        uint32_t root = w.dir(recs);
        return save(argv[4], w.finish(root, w.dir_size), uint64_t(extent) * kBlock) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: hostile_disc wide N OUT | sparse OUT | ten N OUT | tiny OUT | holes N SIZE OUT | lower|long N OUT\n");
    return 2;
}
