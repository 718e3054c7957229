// A small raw ECMA-119 writer, for images no mastering tool would make: a
// test lays out directory records byte by byte, lies in them where it needs
// to, and gets the image as a string.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace th::isow {

constexpr size_t kBlock = 2048;
constexpr uint8_t kDir = 0x02, kNotFinal = 0x80;

struct Rec {
    std::string id;         // as recorded: "README.TXT;1", "SUB", "\0" for "."
    uint32_t extent = 0;
    uint32_t size = 0;
    uint8_t flags = 0;
    uint8_t unit = 0, gap = 0;  // interleaving
    uint8_t xar = 0;            // blocks of extended attribute record before the data
};

inline void both32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = s[at + 7 - size_t(i)] = char(v >> (8 * i));
}

inline void both16(std::string& s, size_t at, uint16_t v) {
    s[at] = s[at + 3] = char(v & 0xFF);
    s[at + 1] = s[at + 2] = char(v >> 8);
}

// One directory record, padded to an even length.
inline std::string record(const Rec& r) {
    size_t len = 33 + r.id.size() + (r.id.size() % 2 == 0);
    std::string s(len, '\0');
    s[0] = char(len);
    s[1] = char(r.xar);
    both32(s, 2, r.extent);
    both32(s, 10, r.size);
    s[18] = char(126);  // 2026, so the date is a plausible one
    s[19] = s[20] = 1;
    s[25] = char(r.flags);
    s[26] = char(r.unit);
    s[27] = char(r.gap);
    both16(s, 28, 1);
    s[32] = char(r.id.size());
    s.replace(33, r.id.size(), r.id);
    return s;
}

class Writer {
public:
    // Sectors 0 to 15 are the system area, 16 the primary volume
    // descriptor, 17 the terminator; data starts at 18.
    Writer() : img_(18 * kBlock, '\0') {}

    uint32_t next() const { return uint32_t(img_.size() / kBlock); }

    // Bytes in an extent of their own, padded to whole sectors.
    uint32_t put(const std::string& bytes) {
        uint32_t at = next();
        img_ += bytes;
        img_.resize((img_.size() + kBlock - 1) / kBlock * kBlock, '\0');
        return at;
    }

    // A directory's records after its "." and "..", each sector padded
    // where the next record would not fit. Returns its extent; its size is
    // dir_size.
    uint32_t dir(const std::vector<Rec>& recs, uint32_t parent = 0, uint32_t parent_size = 0) {
        std::string body;
        for (const Rec& r : recs) {
            std::string b = record(r);
            if ((body.size() + 68) % kBlock + b.size() > kBlock)
                body.resize((body.size() + 68 + kBlock) / kBlock * kBlock - 68, '\0');
            body += b;
        }
        return raw_dir(body, parent, parent_size);
    }

    // A directory of records laid out by the caller, after "." and ".."
    // (34 bytes each), padded to whole sectors.
    uint32_t raw_dir(const std::string& recs, uint32_t parent = 0, uint32_t parent_size = 0) {
        uint32_t at = next();
        std::string body = record({std::string(1, '\0'), at, 0, kDir}) +
                           record({std::string(1, '\1'), parent ? parent : at, parent_size, kDir}) + recs;
        body.resize((body.size() + kBlock - 1) / kBlock * kBlock, '\0');
        both32(body, 10, uint32_t(body.size()));
        if (!parent) both32(body, 34 + 10, uint32_t(body.size()));
        dir_size = uint32_t(body.size());
        put(body);
        return at;
    }
    uint32_t dir_size = 0;

    std::string& bytes() { return img_; }

    // The image with its descriptors; `root` and `root_size` as a dir() gave.
    std::string finish(uint32_t root, uint32_t root_size) {
        std::string& s = img_;
        size_t p = 16 * kBlock;
        s[p] = 1;
        s.replace(p + 1, 5, "CD001");
        s[p + 6] = 1;
        s.replace(p + 40, 4, "TEST");
        both32(s, p + 80, next());
        both16(s, p + 120, 1);
        both16(s, p + 124, 1);
        both16(s, p + 128, uint16_t(kBlock));
        s.replace(p + 156, 34, record({std::string(1, '\0'), root, root_size, kDir}));
        s[p + 881] = 1;
        size_t t = 17 * kBlock;
        s[t] = char(255);
        s.replace(t + 1, 5, "CD001");
        s[t + 6] = 1;
        return s;
    }

private:
    std::string img_;
};

}  // namespace th::isow
