// Sub-streams of the content interpreter (see interp.h): forms and Type 3
// glyphs, each run once for each state that changes what it inks, and the
// entry that runs a page's content.
#include <string>

#include "content/interp.h"
#include "content/tokens.h"

namespace sheetlay::content {

namespace detail {

box interp::sub_stream(int32_t num, const value *res, const box &clip, const gstate &gs, int depth) {
    auto key = std::make_tuple(num, gs.fwhite, gs.swhite, gs.lw, gs.font, gs.tfs, gs.tr);
    auto hit = memo_.find(key);
    if (hit != memo_.end()) return hit->second;
    if (depth >= lim_.form_depth || active_.count(num)) throw stop{};
    stream_view data;
    box out;
    if (!src_.stream_view_of(num, &data)) {
        out = clip;  // cannot see through it: all of it may be ink
    } else {
        gstate inner = gs;
        inner.ctm = mat{};
        inner.clip = clip;
        active_.insert(num);
        out = run(data.p, data.len, res, inner, depth + 1);
        active_.erase(num);
    }
    memo_[key] = out;
    return out;
}

}  // namespace detail

result content_box(const unsigned char *data, size_t len, const pdf::value *resources, source &src,
                   const box &clip, const limits &lim) {
    result r;
    try {
        detail::interp it(src, lim);
        detail::gstate gs;
        gs.clip = clip;
        r.ink = it.run(data, len, resources, gs, 0);
        r.ok = true;
    } catch (const stop &) {
        r.ok = false;
        r.ink = box{};
    }
    return r;
}

}  // namespace sheetlay::content
