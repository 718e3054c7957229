// The sort of the catalogue's entries.
#include "runs.h"

#include <algorithm>
#include <cstring>
#include <queue>

namespace catalogue {

namespace {

// Runs read at once in a merge, each through a buffer of kBlock.
constexpr size_t kMergeWidth = 32;
constexpr size_t kBlock = 64 * 1024;

// One run read back line by line.
class RunReader {
public:
    RunReader(const dos::Scratch& disk, uint64_t at, uint64_t len) : disk_(disk), at_(at), end_(at + len) {}
    // The next line with its LF; false at the end of the run or on an error.
    bool next(std::string& line) {
        line.clear();
        for (;;) {
            if (pos_ == buf_.size()) {
                if (at_ == end_) return false;
                buf_.resize(size_t(std::min<uint64_t>(kBlock, end_ - at_)));
                if (!disk_.read_at(buf_.data(), buf_.size(), at_)) {
                    failed_ = true;
                    at_ = end_;
                    return false;
                }
                at_ += buf_.size();
                pos_ = 0;
            }
            size_t lf = buf_.find('\n', pos_);
            size_t stop = lf == std::string::npos ? buf_.size() : lf + 1;
            line.append(buf_, pos_, stop - pos_);
            pos_ = stop;
            if (lf != std::string::npos) return true;
        }
    }
    bool failed() const { return failed_; }

private:
    const dos::Scratch& disk_;
    uint64_t at_, end_;
    std::string buf_;
    size_t pos_ = 0;
    bool failed_ = false;
};

}  // namespace

class Sorter::RunWriter {
public:
    explicit RunWriter(dos::Scratch& disk) : disk_(disk), start_(disk.size()) {}
    bool put(std::string_view l) {
        block_.append(l);
        return block_.size() < kBlock || flush();
    }
    bool flush() {
        bool ok = disk_.append(block_.data(), block_.size());
        block_.clear();
        return ok;
    }
    Run run() const { return {start_, disk_.size() - start_}; }

private:
    dos::Scratch& disk_;
    uint64_t start_;
    std::string block_;
};

Sorter::Sorter(size_t budget) : budget_(budget) { buf_.reserve(budget_); }

namespace {

// Byte `d` of a line, or -1 past its end: a line that ends sorts first.
struct Lines {
    const char* base;
    int at(const Sorter::Held& h, size_t d) const {
        return d < h.len ? static_cast<unsigned char>(base[h.at + d]) : -1;
    }
    // How far two lines agree, from `d`, where both reach.
    size_t shared(const Sorter::Held& a, const Sorter::Held& b, size_t d) const {
        size_t n = std::min(a.len, b.len);
        const char *x = base + a.at, *y = base + b.at;
        while (d < n && x[d] == y[d]) ++d;
        return d;
    }
    bool less(const Sorter::Held& a, const Sorter::Held& b, size_t d) const {
        size_t n = std::min(a.len, b.len);
        if (d < n)
            if (int c = std::memcmp(base + a.at + d, base + b.at + d, n - d)) return c < 0;
        return a.len < b.len;
    }
};

// Three-way radix quicksort (multikey): lines that share a long start, as
// the entries of one description on many discs do, are compared past it
// once, not again at every step of the sort.
void sort_lines(const Lines& l, Sorter::Held* a, size_t n, size_t d) {
    while (n > 1) {
        if (n < 12) {
            std::sort(a, a + n, [&](const Sorter::Held& x, const Sorter::Held& y) { return l.less(x, y, d); });
            return;
        }
        const int p = l.at(a[n / 2], d);
        size_t lt = 0, i = 0, gt = n;
        while (i < gt) {
            const int c = l.at(a[i], d);
            if (c < p)
                std::swap(a[lt++], a[i++]);
            else if (c > p)
                std::swap(a[i], a[--gt]);
            else
                ++i;
        }
        sort_lines(l, a, lt, d);
        sort_lines(l, a + gt, n - gt, d);
        if (p < 0) return;  // the equal ones have all ended: they are alike
        a += lt;
        n = gt - lt;
        // Past what all of them share, in one pass rather than a byte a pass.
        size_t same = a[0].len;
        for (size_t k = 1; k < n && same > d + 1; ++k) same = std::min(same, l.shared(a[0], a[k], d + 1));
        d = std::max(d + 1, same);
    }
}

}  // namespace

void Sorter::sort_held() { sort_lines(Lines{buf_.data()}, at_.data(), at_.size(), 0); }

bool Sorter::add(std::string_view l) {
    if (!buf_.empty() && buf_.size() + l.size() > budget_ && !spill()) return false;
    at_.push_back({uint32_t(buf_.size()), uint32_t(l.size())});
    buf_.append(l);
    return true;
}

bool Sorter::spill() {
    if (!disk_ && !(disk_ = dos::Scratch::open())) return false;
    sort_held();
    RunWriter w(*disk_);
    bool ok = true;
    for (Held a : at_) ok = ok && w.put(line(a));
    ok = ok && w.flush();
    runs_.push_back(w.run());
    ++made_;
    buf_.clear();
    std::vector<Held>().swap(at_);
    return ok;
}

bool Sorter::merge(const std::vector<Run>& from, const std::function<bool(std::string_view)>& f) {
    std::vector<RunReader> in;
    in.reserve(from.size());
    std::vector<std::string> heads(from.size());
    auto later = [&heads](size_t a, size_t b) { return heads[b] < heads[a]; };
    std::priority_queue<size_t, std::vector<size_t>, decltype(later)> q(later);
    for (size_t i = 0; i < from.size(); ++i) {
        in.emplace_back(*disk_, from[i].at, from[i].len);
        if (in[i].next(heads[i])) q.push(i);
    }
    while (!q.empty()) {
        size_t i = q.top();
        q.pop();
        if (!f(heads[i])) return true;
        if (in[i].next(heads[i])) q.push(i);
    }
    return std::none_of(in.begin(), in.end(), [](const RunReader& r) { return r.failed(); });
}

bool Sorter::each(const std::function<bool(std::string_view)>& f) {
    if (runs_.empty()) {
        sort_held();
        for (Held a : at_)
            if (!f(line(a))) break;
        return true;
    }
    if (!at_.empty() && !spill()) return false;
    std::string().swap(buf_);
    // Merged a few at a time into longer runs while too many are left.
    while (runs_.size() > kMergeWidth) {
        std::vector<Run> group(runs_.begin(), runs_.begin() + kMergeWidth);
        RunWriter w(*disk_);
        bool wrote = true;
        bool ok = merge(group, [&](std::string_view l) { return wrote = w.put(l); });
        if (!ok || !wrote || !w.flush()) return false;
        runs_.erase(runs_.begin(), runs_.begin() + kMergeWidth);
        runs_.push_back(w.run());
        ++made_;
    }
    return merge(runs_, f);
}

}  // namespace catalogue
