#pragma once

// Cuts the powermetrics output stream into samples. Every sample ends with a
// NUL byte; the bytes between two NULs are one sample. The framer keeps the
// start of the sample still being received and hands back the newest sample
// that a delivery completed.
//
// The unfinished sample is capped. When it would grow past the cap it is
// dropped, and so is everything up to the next NUL: a sample larger than the
// cap is never served, and the stream picks up again at the sample after it.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace heliond {

class SampleFramer {
public:
    using Sample = std::shared_ptr<const std::string>;

    static constexpr std::size_t defaultCapacity = std::size_t{8} << 20;  // 8 MiB

    explicit SampleFramer(std::size_t capacity = defaultCapacity)
        : capacity_(capacity)
    {}

    struct Delivery {
        // The last non-empty sample that the bytes completed, a copy of its
        // own; null when they completed none.
        Sample sample;
        // Whether the bytes pushed a sample over the cap (it was dropped).
        bool overflowed = false;
    };

    Delivery append(std::string_view bytes);

    // Forgets the unfinished sample and any skipping after an overflow.
    void reset();

    std::size_t bufferedSize() const { return buffer_.size(); }
    bool isSkipping() const { return skipping_; }
    std::size_t capacity() const { return capacity_; }

private:
    std::size_t capacity_;
    std::string buffer_;     // the unfinished sample; never holds a NUL
    bool skipping_ = false;  // dropping bytes up to the next NUL after an overflow
};

}  // namespace heliond
