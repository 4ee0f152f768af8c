// The whole-file scan for object headers: the first and largest step of
// building the object index (pdf/index), and the one step of loading that
// reads every byte of the file.
//
// What the scan finds at a place depends only on the bytes around it, so a
// large file is cut into pieces that this thread and one helper scan at
// once; the pieces' findings are joined in file order into what one scan
// of the whole file finds, whoever scanned which piece. A file loaded from
// disk is scanned so while it is read: both threads read its parts, and
// scan each piece once its bytes are there.
#ifndef SHEETLAY_PDF_OBJSCAN_H
#define SHEETLAY_PDF_OBJSCAN_H

#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

#include "pdf/document.h"

namespace sheetlay {

// A stream dictionary's /Length as parse_length reads it: a direct value,
// or the object number of an indirect one (-1 for neither); `direct` is
// kLengthUnread when the scan left it to be read later.
struct stream_length {
    int32_t direct, ref;
};
constexpr int32_t kLengthUnread = INT32_MIN;

struct object_scan {
    std::vector<int32_t> endobjs;  // every whole-token "endobj", in file order
    // Every whole-token "obj" in file order, a last one that ends the file
    // included (no body follows it, but a body can reach it).
    std::vector<int32_t> heads;
    // One per stream entry of the index, in its order.
    std::vector<stream_length> lengths;
};

// Appends to d->obj_store an entry for every usable object header: its
// number, generation and body, for a dictionary body the "stream" keyword
// after it and where the stream's data begins, else the "endobj" that ends
// it (headers whose body is no stream and which no "endobj" follows are
// left out). The /Length of the stream dictionaries is read along, up to
// `length_work` bytes of dictionary in all.
//
// `cuts` are the places (sorted, inside the file) where the file is cut
// into pieces scanned apart; null cuts a large file by its size, an empty
// list scans the file whole on this thread. The result does not depend on
// them (the tests cut everywhere). `views`, for the tests: piece k is
// first scanned as while the file is read, from its first views[k] bytes
// (at least two past the piece).
void scan_objects(doc *d, object_scan &out, int64_t length_work, const std::vector<int32_t> *cuts = nullptr,
                  const std::vector<int32_t> *views = nullptr);

// Reads bytes [from, to) of the file image into d->data; false when the
// read failed. Called on either thread, never twice for one byte.
using image_reader = std::function<bool(int32_t from, int32_t to)>;

// scan_objects while the image is read by `read` in parts of `part` bytes,
// on this thread and the helper, which scan each piece once its bytes are
// there; false, with nothing found, when a read failed (then the scan's own
// failures are not reported: the read's is the first a reader of the file
// meets). Anything else thrown is thrown once the whole image was read.
bool scan_objects_reading(doc *d, object_scan &out, int64_t length_work, const image_reader &read, int32_t part,
                          const std::vector<int32_t> *cuts = nullptr);

}  // namespace sheetlay

#endif
