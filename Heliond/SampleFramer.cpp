#include "SampleFramer.h"

namespace heliond {

SampleFramer::Delivery SampleFramer::append(std::string_view bytes)
{
    Delivery delivery;
    // Where the newest complete sample lies: a piece of the buffer followed by
    // a piece of the bytes. Only that one is copied out at the end.
    std::string_view newestTail;
    std::string newestHead;
    bool completed = false;

    while (!bytes.empty()) {
        const std::size_t nul = bytes.find('\0');
        const bool terminated = nul != std::string_view::npos;
        const std::string_view piece = bytes.substr(0, terminated ? nul : bytes.size());
        bytes.remove_prefix(terminated ? nul + 1 : bytes.size());

        if (skipping_) {
            skipping_ = !terminated;
            continue;
        }
        if (buffer_.size() + piece.size() > capacity_) {
            delivery.overflowed = true;
            std::string().swap(buffer_);
            skipping_ = !terminated;
            continue;
        }
        if (!terminated) {
            buffer_.append(piece);
            continue;
        }
        if (buffer_.empty() && piece.empty()) {
            continue;  // empty pieces are no samples
        }
        completed = true;
        newestHead = std::move(buffer_);
        buffer_ = std::string();
        newestTail = piece;
    }

    if (completed) {
        auto sample = std::make_shared<std::string>();
        sample->reserve(newestHead.size() + newestTail.size());
        sample->append(newestHead).append(newestTail);
        delivery.sample = std::move(sample);
    }
    return delivery;
}

void SampleFramer::reset()
{
    std::string().swap(buffer_);
    skipping_ = false;
}

}  // namespace heliond
