// The content interpreter's state shared by its units: the graphics state
// it carries, and the interpreter itself (interp.cpp runs a stream's
// operators; substream.cpp reads forms and Type 3 glyphs once for each
// state they are drawn with, and is the page's entry point).
#ifndef SHEETLAY_CONTENT_INTERP_H
#define SHEETLAY_CONTENT_INTERP_H

#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "content/bounds.h"
#include "content/fonts.h"
#include "content/geom.h"
#include "content/resources.h"

namespace sheetlay::content::detail {

using pdf::value;

struct gstate {
    mat ctm;
    box clip;
    double lw = 1, ml = 10;
    int lj = 0, lc = 0;
    space fcs = space::gray, scs = space::gray;
    bool fwhite = false, swhite = false;
    const font_info *font = nullptr;
    double tfs = 0, tc = 0, tw = 0, th = 1, tl = 0, rise = 0;
    int tr = 0;
};

class interp {
public:
    interp(source &src, const limits &lim) : src_(src), lim_(lim), work_(lim.work), names_(src) {}

    box run(const unsigned char *t, size_t len, const value *res, gstate gs, int depth);

private:
    // Memoised sub-streams (forms, Type 3 glyphs): their ink in their own
    // space, drawn with the given state.
    box sub_stream(int32_t num, const value *res, const box &clip, const gstate &gs, int depth);

    void ink(box *out, const box &b, const gstate &gs) {
        if (b.empty()) return;
        box c = usable(b) ? b : unbounded();
        c.clip(gs.clip);
        out->add(c);
    }

    source &src_;
    const limits &lim_;
    int64_t work_;
    resource_names names_;  // fonts, colour spaces and other entries by name
    std::map<std::tuple<int32_t, bool, bool, double, const font_info *, double, int>, box> memo_;
    std::set<int32_t> active_;
    // The strings of one run of text (show_run): each one's extent in its
    // own text space, and the text matrix it was shown with.
    struct piece {
        box ext;
        mat tm;
    };
    std::vector<piece> pieces_;
    friend struct runner;
};

}  // namespace sheetlay::content::detail

#endif
