// PDF value parsing, lookup and writing (see object.h for the contract).
//
// The parser is a recursive descent over one value; recursion depth is the
// nesting depth, capped at kMaxDepth, so a hostile "[[[[..." fails instead
// of exhausting the stack. Every read checks the position against the range
// length. The only look-ahead is the two tokens after an integer that decide
// whether it starts a reference "N G R"; a token is thus scanned at most three
// times and parsing stays linear. Repeated dictionary keys are dropped after
// the first with a hash set used for membership only, so the kept order is
// the file's and does not depend on hashing.
#include "pdf/object.h"

#include "pdf/decimal.h"
#include "pdf/literal.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <unordered_set>
#include <cstring>
#include <utility>

namespace sheetlay::pdf {
namespace {

constexpr bool is_ws(unsigned char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
constexpr bool is_delim(unsigned char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
}
constexpr bool is_regular(unsigned char c) { return !is_ws(c) && !is_delim(c); }
// Each byte's class, looked up once per byte where the text is scanned.
constexpr uint8_t kWs = 1, kRegular = 2;
struct class_table {
    uint8_t v[256] = {};
    constexpr class_table() {
        for (int c = 0; c < 256; ++c) {
            const auto u = static_cast<unsigned char>(c);
            v[c] = static_cast<uint8_t>((is_ws(u) ? kWs : 0) | (is_regular(u) ? kRegular : 0));
        }
    }
};
constexpr class_table k_class{};
int hex_val(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Powers of ten a double holds exactly.
constexpr double kExact10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The parser fills values made by value{} (it never reads into one that
// holds something): a value needs only its kind and its own fields set.
void integer(value *out, int64_t n) {
    out->k = kind::integer;
    out->i = n;
    out->r = static_cast<double>(n);
}

// The runs of values the parser gathers containers in (see parser), kept
// per thread from one parse to the next so that each parse does not
// allocate them again; a run grown past kKeep values is let go after use.
struct runs {
    std::vector<value> items;
    std::vector<dict_entry> entries;
};
constexpr size_t kKeep = 1024;
thread_local runs t_runs;

struct parser {
    const unsigned char *t;
    int32_t len;
    int32_t p;
    // The items and entries of the containers being read, innermost last:
    // a finished container takes its own run off the top in one piece, so
    // each array or dictionary allocates once instead of growing.
    std::vector<value> &items;
    std::vector<dict_entry> &entries;

    void skip_ws() {
        while (p < len) {
            const unsigned char c = t[p];
            if (k_class.v[c] & kWs) {
                ++p;
            } else if (c == '%') {
                while (p < len && t[p] != '\r' && t[p] != '\n') ++p;
            } else {
                break;
            }
        }
    }
    int32_t token_end(int32_t from) const {
        int32_t q = from;
        while (q < len && (k_class.v[t[q]] & kRegular)) ++q;
        return q;
    }

    // The name at p ('/' first) into *s, #xx escapes decoded.
    void name_text(std::string *s) {
        ++p;  // '/'
        int32_t e = p;
        bool escaped = false;
        while (e < len && (k_class.v[t[e]] & kRegular)) escaped |= t[e++] == '#';
        if (!escaped) {
            // No escape: the name's bytes as they stand.
            s->assign(reinterpret_cast<const char *>(t + p), static_cast<size_t>(e - p));
            p = e;
            return;
        }
        s->clear();
        s->reserve(static_cast<size_t>(e - p));
        for (int32_t q = p; q < e; ++q) {
            if (t[q] == '#' && q + 2 < e && hex_val(t[q + 1]) >= 0 && hex_val(t[q + 2]) >= 0) {
                s->push_back(static_cast<char>(hex_val(t[q + 1]) * 16 + hex_val(t[q + 2])));
                q += 2;
            } else {
                s->push_back(static_cast<char>(t[q]));  // includes a '#' not followed by two hex digits
            }
        }
        p = e;
    }

    bool name(value *out) {
        out->k = kind::name;
        name_text(&out->s);
        return true;
    }

    bool literal(value *out) {
        size_t q = static_cast<size_t>(p);
        if (!decode_literal(t, static_cast<size_t>(len), &q, &out->s)) {
            p = len;
            return false;  // cut before the closing parenthesis
        }
        p = static_cast<int32_t>(q);
        out->k = kind::string;
        return true;
    }

    bool hex(value *out) {
        ++p;  // '<'
        std::string &s = out->s;
        int hi = -1;
        while (p < len) {
            unsigned char c = t[p++];
            if (c == '>') {
                if (hi >= 0) s.push_back(static_cast<char>(hi * 16));  // odd digit count: last one padded with 0
                out->k = kind::string;
                return true;
            }
            if (is_ws(c)) continue;
            int v = hex_val(c);
            if (v < 0) return false;
            if (hi < 0) {
                hi = v;
            } else {
                s.push_back(static_cast<char>(hi * 16 + v));
                hi = -1;
            }
        }
        return false;
    }

    // An unsigned integer token at q that fits int32_t; its end in *e.
    bool small_uint_at(int32_t q, int64_t *v, int32_t *e) const {
        int32_t te = token_end(q);
        if (te == q || te - q > 10) return false;
        int64_t n = 0;
        for (int32_t k = q; k < te; ++k) {
            if (t[k] < '0' || t[k] > '9') return false;
            n = n * 10 + (t[k] - '0');
        }
        if (n > INT32_MAX) return false;
        *v = n;
        *e = te;
        return true;
    }

    bool number(value *out) {
        int32_t q = p;
        const int32_t start = p;
        bool neg = false;
        if (t[q] == '+' || t[q] == '-') {
            neg = t[q] == '-';
            ++q;
        }
        // The token's digits and full stops, read in one pass to its end.
        int digits = 0, dots = 0, after_dot = 0;
        int64_t m = 0;  // the digits as one integer while they are few
        int32_t e = q;
        for (; e < len && (k_class.v[t[e]] & kRegular); ++e) {
            const unsigned char c = t[e];
            if (c >= '0' && c <= '9') {
                ++digits;
                after_dot += dots;
                if (digits <= 18) m = m * 10 + (c - '0');
            } else if (c == '.') {
                ++dots;
            } else {
                return false;
            }
        }
        if (dots > 1) return false;
        if (digits == 0) {
            // A lone sign or dot: read as 0, as viewers do.
            integer(out, 0);
            p = e;
            return true;
        }
        if (dots == 0 && e - q <= 18) {
            const int64_t n = m;
            integer(out, neg ? -n : n);
            p = e;
            // "N G R": a reference, when N has no sign and both fit.
            if (q == start && n <= INT32_MAX) {
                int32_t save = p;
                skip_ws();
                int64_t g = 0;
                int32_t ge = 0;
                if (p > save && small_uint_at(p, &g, &ge)) {
                    p = ge;
                    int32_t after_gen = p;
                    skip_ws();
                    if (p > after_gen && p < len && t[p] == 'R' && (p + 1 >= len || !is_regular(t[p + 1]))) {
                        out->k = kind::ref;
                        out->i = static_cast<int32_t>(n);
                        out->gen = static_cast<int32_t>(g);
                        out->r = 0;
                        ++p;
                        return true;
                    }
                }
                p = save;
            }
            return true;
        }
        double d;
        if (digits <= 15) {
            // Digits and a power of ten a double holds exactly: one
            // division rounds to the nearest double, as the full reading
            // below would.
            d = static_cast<double>(m) / kExact10[after_dot];
        } else {
            // Too large for a double: far beyond any real a PDF may hold.
            d = read_fixed(reinterpret_cast<const char *>(t + q), reinterpret_cast<const char *>(t + e));
            if (!std::isfinite(d)) d = 3.4e38;
        }
        out->k = kind::real;
        out->r = std::isfinite(d) ? (neg ? -d : d) : 0;
        p = e;
        return true;
    }

    bool parse(value *out, int depth) {
        skip_ws();
        if (p >= len) return false;
        unsigned char c = t[p];
        if (c == '/') return name(out);
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') return number(out);
        if (c == '(') return literal(out);
        if (c == '<') {
            if (p + 1 < len && t[p + 1] == '<') return dict(out, depth);
            return hex(out);
        }
        if (c == '[') return array(out, depth);
        if (!is_regular(c)) return false;
        int32_t e = token_end(p);
        std::string_view kw(reinterpret_cast<const char *>(t + p), static_cast<size_t>(e - p));
        if (kw == "true" || kw == "false") {
            out->k = kind::boolean;
            out->b = kw == "true";
        } else if (kw != "null") {
            return false;
        }
        p = e;
        return true;
    }

    bool array(value *out, int depth) {
        if (depth >= kMaxDepth) return false;
        ++p;  // '['
        const size_t mark = items.size();
        for (;;) {
            skip_ws();
            if (p >= len) return false;
            if (t[p] == ']') {
                ++p;
                out->k = kind::array;
                out->items.assign(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(mark)),
                                  std::make_move_iterator(items.end()));
                items.erase(items.begin() + static_cast<std::ptrdiff_t>(mark), items.end());
                return true;
            }
            // A value that holds no other is read in its place in the
            // run; an array or dictionary, which adds its own items to the
            // run while it is read, beside it.
            if (t[p] != '[' && t[p] != '<') {
                items.emplace_back();
                if (!parse(&items.back(), depth + 1)) return false;
                continue;
            }
            value item;
            if (!parse(&item, depth + 1)) return false;
            items.push_back(std::move(item));
        }
    }

    // Whether the dictionary whose entries start at `mark` has `key`:
    // a look along them while they are few, a set once they are many (a
    // hostile dictionary of many keys stays linear).
    bool has_key(size_t mark, const std::string &key, std::unordered_set<std::string> &many) {
        constexpr size_t kFew = 32;
        const size_t n = entries.size() - mark;
        if (n <= kFew) {
            for (size_t k = mark; k < entries.size(); ++k)
                if (entries[k].key == key) return true;
            return false;
        }
        if (many.empty())
            for (size_t k = mark; k < entries.size(); ++k) many.insert(entries[k].key);
        return many.count(key) != 0;
    }

    bool dict(value *out, int depth) {
        if (depth >= kMaxDepth) return false;
        p += 2;  // "<<"
        const size_t mark = entries.size();
        std::unordered_set<std::string> many;
        std::string key;
        for (;;) {
            skip_ws();
            if (p >= len) return false;
            if (t[p] == '>') {
                if (p + 1 < len && t[p + 1] == '>') {
                    p += 2;
                    out->k = kind::dict;
                    out->entries.assign(
                        std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(mark)),
                        std::make_move_iterator(entries.end()));
                    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(mark), entries.end());
                    return true;
                }
                return false;
            }
            if (t[p] != '/') return false;
            name_text(&key);
            skip_ws();
            if (p + 1 < len && t[p] == '>' && t[p + 1] == '>') continue;  // a key without value is dropped
            // A repeated key keeps its first value (its later ones are
            // read and dropped); as in arrays, a value that holds no other
            // is read in its place.
            const bool repeated = has_key(mark, key, many);
            if (!repeated && !many.empty()) many.insert(key);
            if (!repeated && p < len && t[p] != '[' && t[p] != '<') {
                entries.emplace_back();
                entries.back().key = std::move(key);
                if (!parse(&entries.back().val, depth + 1)) return false;
                continue;
            }
            value v;
            if (!parse(&v, depth + 1)) return false;
            if (!repeated) {
                entries.emplace_back();
                entries.back().key = std::move(key);
                entries.back().val = std::move(v);
            }
        }
    }
};

bool printable_for_literal(std::string_view s) {
    for (unsigned char c : s)
        if ((c < 0x20 || c > 0x7E) && c != '\n' && c != '\r' && c != '\t' && c != '\b' && c != '\f') return false;
    return true;
}

}  // namespace

value value::make_null() { return value{}; }

value value::make_bool(bool v) {
    value x;
    x.k = kind::boolean;
    x.b = v;
    return x;
}
value value::make_int(int64_t v) {
    value x;
    x.k = kind::integer;
    x.i = v;
    x.r = static_cast<double>(v);
    return x;
}
value value::make_real(double v) {
    value x;
    x.k = kind::real;
    x.r = std::isfinite(v) ? v : 0;
    return x;
}
value value::make_name(std::string_view n) {
    value x;
    x.k = kind::name;
    x.s.assign(n);
    return x;
}
value value::make_string(std::string_view bytes) {
    value x;
    x.k = kind::string;
    x.s.assign(bytes);
    return x;
}
value value::make_ref(int32_t num, int32_t gen) {
    value x;
    x.k = kind::ref;
    x.i = num;
    x.gen = gen;
    return x;
}
value value::make_array() {
    value x;
    x.k = kind::array;
    return x;
}
value value::make_dict() {
    value x;
    x.k = kind::dict;
    return x;
}

value &value::push(value v) {
    if (k != kind::array) *this = make_array();
    items.push_back(std::move(v));
    return items.back();
}

value &value::set(std::string_view key, value v) {
    if (k != kind::dict) *this = make_dict();
    for (auto &e : entries)
        if (e.key == key) return e.val = std::move(v);
    entries.push_back(dict_entry{std::string(key), std::move(v)});
    return entries.back().val;
}

const value *value::get(std::string_view key) const {
    if (k != kind::dict) return nullptr;
    for (const auto &e : entries)
        if (e.key == key) return &e.val;
    return nullptr;
}

bool parse_value(const unsigned char *t, int32_t len, int32_t pos, value *out, int32_t *end) {
    *out = value{};
    if (!t || len <= 0 || pos < 0 || pos >= len) return false;
    runs &r = t_runs;
    r.items.clear();  // left filled only by a parse that threw
    r.entries.clear();
    // Room for the containers of a common object at once, rather than
    // grown by doubling (each step moves every value read so far).
    if (r.items.capacity() < 64) r.items.reserve(64);
    if (r.entries.capacity() < 32) r.entries.reserve(32);
    parser ps{t, len, pos, r.items, r.entries};
    const bool ok = ps.parse(out, 0);
    // A parse that failed leaves its runs part filled.
    r.items.clear();
    r.entries.clear();
    if (r.items.capacity() > kKeep) std::vector<value>().swap(r.items);
    if (r.entries.capacity() > kKeep) std::vector<dict_entry>().swap(r.entries);
    if (!ok) {
        *out = value{};
        return false;
    }
    if (end) *end = ps.p;
    return true;
}

bool parse_value(std::string_view text, value *out) {
    if (text.size() > static_cast<size_t>(INT32_MAX)) {
        *out = value{};
        return false;
    }
    return parse_value(reinterpret_cast<const unsigned char *>(text.data()), static_cast<int32_t>(text.size()), 0,
                       out, nullptr);
}

const value *resolve(const value *v, resolver *res) {
    for (int n = 0; v && v->k == kind::ref; ++n) {
        if (!res || n >= kMaxRefChain) return nullptr;
        v = res->get(static_cast<int32_t>(v->i));
    }
    return v;
}

const value *get_resolved(const value *dict, std::string_view key, resolver *res) {
    dict = resolve(dict, res);
    return dict ? resolve(dict->get(key), res) : nullptr;
}

namespace {
// Decimal digits without the locale and format parsing of printf: numbers
// are most of what is written for every carried dictionary.
void append_int(std::string *out, long long v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out->append(buf, static_cast<size_t>(r.ptr - buf));
}
}  // namespace

void append_number(std::string *out, double v) {
    if (std::isnan(v)) v = 0;
    if (v > 1e15) v = 1e15;
    if (v < -1e15) v = -1e15;
    if (std::fabs(v) >= 1e14) {
        append_int(out, std::llround(v));
        return;
    }
    long long scaled = std::llround(v * 10000.0);
    if (scaled == 0) {
        out->push_back('0');
        return;
    }
    bool neg = scaled < 0;
    unsigned long long a = static_cast<unsigned long long>(neg ? -scaled : scaled);
    unsigned long long ip = a / 10000, fp = a % 10000;
    if (neg) out->push_back('-');
    append_int(out, static_cast<long long>(ip));
    if (fp) {
        // Four places, trailing zeros dropped: 0.25 is ".25", not ".2500".
        char f[4] = {char('0' + fp / 1000), char('0' + fp / 100 % 10), char('0' + fp / 10 % 10), char('0' + fp % 10)};
        size_t fl = 4;
        while (fl > 0 && f[fl - 1] == '0') --fl;
        out->push_back('.');
        out->append(f, fl);
    }
}

void append_literal_string(std::string *out, std::string_view bytes) {
    out->push_back('(');
    for (unsigned char c : bytes) {
        if (c == '(' || c == ')' || c == '\\') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
        } else if (c < 0x20 || c > 0x7E) {
            const char b[4] = {'\\', char('0' + (c >> 6)), char('0' + (c >> 3 & 7)), char('0' + (c & 7))};
            out->append(b, 4);
        } else {
            out->push_back(static_cast<char>(c));
        }
    }
    out->push_back(')');
}

void append_name(std::string *out, std::string_view name) {
    static const char *hexd = "0123456789ABCDEF";
    out->push_back('/');
    for (unsigned char c : name) {
        if (c < 0x21 || c > 0x7E || c == '#' || is_delim(c)) {
            out->push_back('#');
            out->push_back(hexd[c >> 4]);
            out->push_back(hexd[c & 15]);
        } else {
            out->push_back(static_cast<char>(c));
        }
    }
}

void serialize(const value &v, std::string *out, const ref_map &map) {
    static const char *hexd = "0123456789ABCDEF";
    switch (v.k) {
        case kind::null: out->append("null"); break;
        case kind::boolean: out->append(v.b ? "true" : "false"); break;
        case kind::integer: append_int(out, static_cast<long long>(v.i)); break;
        case kind::real: append_number(out, v.r); break;
        case kind::name: append_name(out, v.s); break;
        case kind::string:
            if (printable_for_literal(v.s)) {
                out->push_back('(');
                for (unsigned char c : v.s) {
                    switch (c) {
                        case '(': out->append("\\("); break;
                        case ')': out->append("\\)"); break;
                        case '\\': out->append("\\\\"); break;
                        case '\n': out->append("\\n"); break;
                        case '\r': out->append("\\r"); break;
                        case '\t': out->append("\\t"); break;
                        case '\b': out->append("\\b"); break;
                        case '\f': out->append("\\f"); break;
                        default: out->push_back(static_cast<char>(c));
                    }
                }
                out->push_back(')');
            } else {
                out->push_back('<');
                for (unsigned char c : v.s) {
                    out->push_back(hexd[c >> 4]);
                    out->push_back(hexd[c & 15]);
                }
                out->push_back('>');
            }
            break;
        case kind::array:
            out->push_back('[');
            for (size_t k = 0; k < v.items.size(); ++k) {
                if (k) out->push_back(' ');
                serialize(v.items[k], out, map);
            }
            out->push_back(']');
            break;
        case kind::dict:
            out->append("<<");
            for (const auto &e : v.entries) {
                out->push_back(' ');
                append_name(out, e.key);
                out->push_back(' ');
                serialize(e.val, out, map);
            }
            out->append(" >>");
            break;
        case kind::ref: {
            int32_t num = static_cast<int32_t>(v.i), gen = v.gen;
            if (map) {
                num = map(num, gen);
                gen = 0;
                if (num <= 0) {
                    out->append("null");
                    break;
                }
            }
            append_int(out, num);
            out->push_back(' ');
            append_int(out, gen);
            out->append(" R");
            break;
        }
    }
}

std::string to_text(const value &v, const ref_map &map) {
    std::string s;
    serialize(v, &s, map);
    return s;
}

}  // namespace sheetlay::pdf
