// The sort of the catalogue's entries.
#include "runs.h"

#include <algorithm>
#include <memory>
#include <queue>

#include "dos/dosio.h"
#include "dos/dosname.h"
#include "dos/stream.h"
#include "host/console.h"
#include "host/program.h"

namespace catalogue {

namespace {
// Runs read at once in a merge: each takes a stream's buffer.
constexpr size_t kMergeWidth = 32;
}  // namespace

Sorter::Sorter(std::string dir, size_t budget) : dir_(std::move(dir)), budget_(budget) { buf_.reserve(budget_); }

Sorter::~Sorter() {
    for (const std::string& r : runs_) dos::remove(r);
}

void Sorter::sort_held() {
    std::sort(at_.begin(), at_.end(), [this](Held a, Held b) { return line(a) < line(b); });
}

std::string Sorter::run_name() { return dir_ + ".shelflist." + std::to_string(dos::run_id()) + "." + std::to_string(made_++); }

bool Sorter::add(std::string_view l) {
    if (!buf_.empty() && buf_.size() + l.size() > budget_ && !spill()) return false;
    at_.push_back({uint32_t(buf_.size()), uint32_t(l.size())});
    buf_.append(l);
    return true;
}

bool Sorter::spill() {
    sort_held();
    std::string name = run_name();
    auto f = dos::fopen(name, "wb");
    if (!f) return false;
    runs_.push_back(name);
    std::string block;
    bool ok = true;
    for (Held a : at_) {
        block.append(line(a));
        if (block.size() >= 64 * 1024) {
            ok = ok && f->write(block);
            block.clear();
        }
    }
    ok = ok && f->write(block);
    ok = f->close() && ok;
    buf_.clear();
    at_.clear();
    std::vector<Held>().swap(at_);
    return ok;
}

bool Sorter::merge(const std::vector<std::string>& from, const std::function<bool(std::string_view)>& f) {
    struct Run {
        std::unique_ptr<dos::Stream> s;
        std::string line;
    };
    std::vector<Run> in(from.size());
    auto next = [](Run& r) {
        bool lf = false;
        if (!r.s->getline(r.line, SIZE_MAX, &lf)) return false;
        r.line += '\n';
        return true;
    };
    auto later = [&in](size_t a, size_t b) { return in[b].line < in[a].line; };
    std::priority_queue<size_t, std::vector<size_t>, decltype(later)> q(later);
    for (size_t i = 0; i < from.size(); ++i) {
        in[i].s = dos::fopen(from[i], "rb");
        if (!in[i].s) return false;
        if (next(in[i])) q.push(i);
    }
    while (!q.empty()) {
        size_t i = q.top();
        q.pop();
        if (!f(in[i].line)) return true;
        if (next(in[i])) q.push(i);
    }
    for (Run& r : in)
        if (r.s->error()) return false;
    return true;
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
        std::vector<std::string> group(runs_.begin(), runs_.begin() + kMergeWidth);
        std::string name = run_name();
        auto out = dos::fopen(name, "wb");
        if (!out) return false;
        runs_.push_back(name);
        bool ok = merge(group, [&](std::string_view l) { return out->write(l); });
        if (!out->close() || !ok) return false;
        for (const std::string& r : group) dos::remove(r);
        runs_.erase(runs_.begin(), runs_.begin() + kMergeWidth);
    }
    return merge(runs_, f);
}

}  // namespace catalogue
