/*
 * Hands out conventional memory by moving next_ up towards end_; until reset sets the range, any
 * nonzero request fails.
 */
#include "machine/firmware/dpmi.h"

#include <algorithm>

namespace machine {

void Dpmi::reset(uint32_t first_paragraph, uint32_t end_paragraph) {
    first_ = next_ = first_paragraph;
    end_ = end_paragraph;
    next_selector_ = kFirstSelector;
}

uint32_t Dpmi::largest() const { return std::min<uint32_t>(end_ - next_, 0xFFFF); }

bool Dpmi::alloc(uint16_t paragraphs, uint16_t& segment, uint16_t& selector, uint16_t& largest) {
    // On failure segment and selector stay untouched.
    if (paragraphs > end_ - next_) {
        largest = uint16_t(this->largest());
        return false;
    }
    segment = uint16_t(next_);
    selector = next_selector_;
    // The low three bits of an x86 selector are not index, so successive blocks get 0200h, 0208h,
    // 0210h.
    next_selector_ = uint16_t(next_selector_ + 8);
    next_ += paragraphs;
    largest = uint16_t(this->largest());
    return true;
}

}  // namespace machine
