// Reading a content stream token by token: operands onto a bounded stack,
// operators as short keywords, and inline image data passed over.
//
// Content is a flat sequence of operands followed by an operator. The
// reader takes all of an operator's operands in one call, in one loop, as
// small flat operands: numbers, names and strings (viewed where they lie
// when they need no decoding) and the arrays of strings and numbers that
// show text make up almost all of a page and need no allocation; only
// dictionaries and other arrays go to the library's value parser
// (pdf/object). An inline image's data is binary and has no length of its
// own: it is passed over by its computed size where the dictionary gives
// one, else up to an "EI" that stands alone, as viewers do.
#ifndef SHEETLAY_CONTENT_TOKENS_H
#define SHEETLAY_CONTENT_TOKENS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/object.h"

namespace sheetlay::content {

// One operand, small and flat: numbers as doubles, names and strings as
// views of their bytes (in the content itself where they need no decoding,
// else in the reader's scratch), text arrays (strings and numbers only, as
// TJ takes) as a run of item operands, and anything else (dictionaries,
// other arrays, booleans, null) as a parsed value. Views, items and values
// belong to the reader and hold until its next call to next().
struct operand {
    enum kind_t : uint8_t { number, text_name, string, text_array, other } kind = number;
    bool scratch = false;  // (the reader's own: bytes not yet placed)
    uint32_t at = 0;       // a text array's first item, another value's slot
    double num = 0;
    const char *p = nullptr;  // a name's (without '/') or a string's bytes
    size_t len = 0;           // their count; a text array's items
    std::string_view text() const { return {p, len}; }
};

// Thrown when a bound is exhausted or the content cannot be read on.
struct stop {};

// An operator's bytes (up to three) as one word, the first lowest, so that
// the interpreter can switch on it: `op_word("Tj")` names the word
// token_reader::op_word() gives for that operator.
constexpr uint32_t op_word(std::string_view s) {
    uint32_t w = 0;
    for (size_t k = 0; k < s.size() && k < 3; ++k) w |= static_cast<uint32_t>(static_cast<unsigned char>(s[k])) << (8 * k);
    return w;
}

class token_reader {
public:
    token_reader(const unsigned char *t, size_t len, int32_t max_operands, int64_t *work)
        : t_(t), len_(len), max_ops_(max_operands), work_(work) {}

    // Reads operands up to the next operator; false at the end of the data.
    // The operator is op() (at most 3 bytes are told apart; longer ones
    // read as unknown), its operands ops().
    bool next();
    const char *op() const { return op_; }
    uint32_t op_word() const {
        return static_cast<uint32_t>(static_cast<unsigned char>(op_[0])) |
               static_cast<uint32_t>(static_cast<unsigned char>(op_[1])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(op_[2])) << 16;
    }
    size_t count() const { return n_; }
    const operand &arg(size_t k) const { return ops_[k]; }
    // A text array's items; another operand's value.
    const operand *items(const operand &a) const { return items_.data() + a.at; }
    const pdf::value &value_of(const operand &o) const { return values_[o.at]; }
    // The number n-th from the end, `def` when absent or not a number.
    double num_back(size_t from_end, double def = 0) const;

    // After the operator "ID", whose operands are the image's dictionary
    // (keys and values since "BI"): passes over the image data and the
    // "EI". False when no end is found.
    bool skip_inline_image();

private:
    operand &grow();  // a new operand past the reused ones, or stop at the bound
    bool read_string(size_t *pos, bool hex, operand *o);
    bool read_array(size_t *pos, operand *a);
    bool read_other(size_t p, operand *m, size_t *end);
    void set_value(operand *m, pdf::value v);
    void place_scratch();
    const unsigned char *t_;
    size_t len_;
    size_t pos_ = 0;
    int32_t max_ops_;
    int64_t *work_;
    std::vector<operand> ops_;  // capacity reused; n_ in use
    size_t n_ = 0;
    size_t room_ = 0;  // operands that fit without grow(): ops_.size(), at most max_ops_
    char op_[4] = {0, 0, 0, 0};
    std::vector<operand> items_;      // text arrays' items: n_items_ this operator's, room past them
    size_t n_items_ = 0;
    std::vector<pdf::value> values_;  // other values, slots reused
    size_t n_values_ = 0;
    std::string scratch_;             // decoded bytes, this operator's
    std::string decoded_;             // one string as it is decoded
};

}  // namespace sheetlay::content

#endif
