// Fuzz target: the gzip reader (src/unpack/gzip.cpp).
//
// The first input byte picks a pattern of read sizes; the rest is the gzip
// data. Properties, checked on every input (a violation aborts):
//   1. Whatever the read sizes, the reader hands out the same bytes and ends
//      the same way: at the end of the stream, or with the same error.
//      Output is compared up to 4 MiB, where both reads stop.
//   2. A read returns at most the buffer's size, and 0 only at the end.
//   3. Every error is a gzip error: its text starts with "gzip: ".
#include <algorithm>
#include <optional>

#include "unpack/gzip.h"
#include "fuzz.h"

using namespace wexil;
using wexil::fuzz::check;

namespace {

constexpr std::size_t outputCap = 4 << 20;

struct outcome {
    std::string bytes;
    std::optional<std::string> error;  // open's or read's
    bool capped = false;
};

// Reads the whole stream with buffers of sizes[0], sizes[1], ... (cycled).
outcome readAll(std::span<const std::byte> data, const std::vector<std::size_t>& sizes) {
    outcome out;
    auto reader = GzipReader::open(data);
    if (!reader) {
        out.error = reader.error().message();
        return out;
    }
    std::vector<std::byte> buf(*std::max_element(sizes.begin(), sizes.end()));
    for (std::size_t k = 0;; ++k) {
        if (out.bytes.size() >= outputCap) {
            out.bytes.resize(outputCap);
            out.capped = true;
            return out;
        }
        std::size_t want = sizes[k % sizes.size()];
        auto n = reader->read(std::span(buf).first(want));
        if (!n) {
            out.error = n.error().message();
            return out;
        }
        check(*n <= want, "a read returns at most the buffer's size");
        if (*n == 0) return out;
        out.bytes.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto gz = fuzz::bytes(fuzz::text(data + 1, size - 1));

    // Sizes from 1 byte up: small and odd ones cut the stream everywhere.
    std::vector<std::size_t> pattern;
    unsigned seed = data[0];
    for (int k = 0; k < 7; ++k) {
        seed = seed * 1103515245u + 12345u;
        std::size_t kind = (seed >> 8) % 4;
        std::size_t n = kind == 0 ? 1 : kind == 1 ? 1 + (seed >> 12) % 16 : kind == 2 ? 1 + (seed >> 12) % 4096 : 65536;
        pattern.push_back(n);
    }

    outcome whole = readAll(gz, {65536});
    outcome pieces = readAll(gz, pattern);
    for (const outcome* o : {&whole, &pieces}) {
        if (o->error) check(o->error->starts_with("gzip: "), "errors start with \"gzip: \"");
    }
    std::size_t common = std::min(whole.bytes.size(), pieces.bytes.size());
    check(whole.bytes.compare(0, common, pieces.bytes, 0, common) == 0,
          "the same bytes whatever the read sizes");
    if (whole.capped || pieces.capped) return 0;
    check(whole.error == pieces.error, "the same end whatever the read sizes");
    check(whole.bytes == pieces.bytes, "the same bytes whatever the read sizes");
    return 0;
}
