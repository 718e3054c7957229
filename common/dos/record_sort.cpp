// Records sorted in runs on a scratch file and merged, in bounded memory.
#include "dos/record_sort.h"

#include <algorithm>
#include <cstring>
#include <queue>

namespace dos {

namespace {

// Spills sorted runs of length-prefixed records to a scratch file and merges them on the way out.
// push gathers records in mem_ with their offsets in starts_, and write_run empties both into a
// run when the budget would be passed. drain serves straight from memory if nothing was spilled,
// reads the runs in sequence while in_order_ holds, and otherwise merges them through one
// RunReader each.
std::string_view at(const std::string& s, uint32_t start) {
    size_t n = uint8_t(s[start]) | size_t(uint8_t(s[start + 1])) << 8;
    return std::string_view(s).substr(start + 2, n);
}

// One run read back through a small buffer.
class RunReader {
public:
    RunReader(const Scratch& s, uint64_t from, uint64_t bytes, size_t buf)
        : s_(s), next_(from), end_(from + bytes), cap_(buf) {}
    // The next record, valid until the next call; false at the run's end or on an error.
    bool next(std::string_view& rec) {
        if (!ensure(2)) return false;
        size_t n = uint8_t(buf_[pos_]) | size_t(uint8_t(buf_[pos_ + 1])) << 8;
        // A length with too few bytes behind it means a broken run; finding nothing before a
        // length is the normal end.
        if (!ensure(2 + n)) return failed_ = true, false;
        rec = std::string_view(buf_).substr(pos_ + 2, n);
        pos_ += 2 + n;
        return true;
    }
    bool failed() const { return failed_; }

private:
    const Scratch& s_;
    uint64_t next_, end_;
    size_t cap_;
    std::string buf_;
    size_t pos_ = 0;
    bool failed_ = false;

    bool ensure(size_t n) {
        if (buf_.size() - pos_ >= n) return true;
        buf_.erase(0, pos_);
        pos_ = 0;
        // Tops the buffer up to cap_, or to n when one record is larger, and stops at end_ so that
        // the next run's bytes are not taken.
        size_t want = size_t(std::min<uint64_t>(std::max(cap_, n) - buf_.size(), end_ - next_));
        if (want == 0) return false;
        size_t old = buf_.size();
        buf_.resize(old + want);
        if (!s_.read_at(buf_.data() + old, want, next_)) {
            buf_.resize(old);
            failed_ = true;
            return false;
        }
        next_ += want;
        return buf_.size() >= n;
    }
};

}  // namespace

bool RecordSort::push(std::string_view rec) {
    if (rec.size() > 0xFFFF) return false;
    // The 6 is the record's 2-byte length plus its 4-byte offset: 900 bytes held, 10 offsets and a
    // 60-byte record make 900 + 40 + 60 + 6 = 1006, which spills first under a budget of 1000. An
    // empty memory takes the record whatever the budget.
    if (!starts_.empty() && mem_.size() + starts_.size() * sizeof(uint32_t) + rec.size() + 6 > budget_ &&
        !write_run())
        return false;
    if (in_order_ && pushed_ && rec < last_) in_order_ = false;
    if (in_order_) last_.assign(rec);
    pushed_ = true;
    starts_.push_back(uint32_t(mem_.size()));
    mem_ += char(rec.size() & 0xFF);
    mem_ += char(rec.size() >> 8);
    mem_.append(rec);
    return true;
}

void RecordSort::sort_mem() {
    // Runs written while this flag held are sorted as they stand, so they can still join a merge
    // if a later record clears it.
    if (in_order_) return;
    std::sort(starts_.begin(), starts_.end(), [&](uint32_t a, uint32_t b) { return at(mem_, a) < at(mem_, b); });
}

bool RecordSort::write_run() {
    if (!scratch_ && !(scratch_ = Scratch::open())) return false;
    sort_mem();
    Run r{scratch_->size(), 0};
    std::string out;
    out.reserve(64 * 1024);
    for (uint32_t s : starts_) {
        std::string_view rec = at(mem_, s);
        out.append(mem_, s, 2 + rec.size());
        if (out.size() >= 60 * 1024) {
            if (!scratch_->append(out.data(), out.size())) return false;
            out.clear();
        }
    }
    if (!scratch_->append(out.data(), out.size())) return false;
    r.bytes = scratch_->size() - r.at;
    runs_.push_back(r);
    // The memory goes back too: the next run is built from nothing.
    std::string().swap(mem_);
    std::vector<uint32_t>().swap(starts_);
    return true;
}

bool RecordSort::drain(const std::function<bool(std::string_view)>& f) {
    if (runs_.empty()) {
        sort_mem();
        for (uint32_t s : starts_)
            if (!f(at(mem_, s))) break;
        return true;
    }
    if (!starts_.empty() && !write_run()) return false;
    if (in_order_) {
        // Records that came in order need no merge: the runs one after another.
        RunReader r(*scratch_, 0, scratch_->size(), 64 * 1024);
        std::string_view rec;
        while (r.next(rec))
            if (!f(rec)) return true;
        return !r.failed();
    }
    const size_t buf = std::clamp<size_t>(budget_ / runs_.size(), 1024, 64 * 1024);
    std::vector<RunReader> readers;
    // The views in head point into the readers' buffers, and a reallocation could move the bytes
    // of a short one.
    readers.reserve(runs_.size());
    std::vector<std::string_view> head(runs_.size());
    using Top = std::pair<std::string_view, size_t>;
    // priority_queue keeps the largest on top, so the comparison is reversed to bring up the
    // smallest record.
    auto later = [](const Top& a, const Top& b) { return a.first > b.first; };
    std::priority_queue<Top, std::vector<Top>, decltype(later)> q(later);
    for (size_t i = 0; i < runs_.size(); ++i) {
        readers.emplace_back(*scratch_, runs_[i].at, runs_[i].bytes, buf);
        if (readers[i].next(head[i])) q.push({head[i], i});
    }
    while (!q.empty()) {
        size_t i = q.top().second;
        // Popped before next() runs, which may overwrite the bytes this entry's view points to.
        q.pop();
        if (!f(head[i])) return true;
        if (readers[i].next(head[i])) q.push({head[i], i});
    }
    // A failed reader merely stops supplying records, so f may have been given many before the
    // failure is reported here.
    for (const RunReader& r : readers)
        if (r.failed()) return false;
    return true;
}

}  // namespace dos
