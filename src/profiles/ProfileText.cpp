// The profile field's text.
#include "profiles/ProfileText.h"

#include <limits>
#include <ostream>
#include <stdexcept>

namespace vfe {

// Keeps a text either inside bytes_ or in a heap block that the tag kOwned says this object must
// delete. Copies duplicate an owned block and take any other state byte for byte; moves take the
// bytes and empty the source, so each block has one owner.
ProfileText::ProfileText(const ProfileText& other) {
    if (other.Tag() == kOwned) {
        // assign calls Release, which reads the tag, so the new object needs a non-owning one
        // first.
        SetNear(0);
        assign(other.view());
    } else {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    }
}

ProfileText::ProfileText(ProfileText&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.SetNear(0);
}

ProfileText& ProfileText::operator=(const ProfileText& other) {
    if (this == &other) return *this;
    if (other.Tag() == kOwned) return assign(other.view());
    Release();
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    return *this;
}

ProfileText& ProfileText::operator=(ProfileText&& other) noexcept {
    // Without this check Release would free the block whose pointer is then copied.
    if (this == &other) return *this;
    Release();
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.SetNear(0);
    return *this;
}

ProfileText& ProfileText::assign(std::string_view text) {
    // text may lie in this very text: the old bytes go only once the new ones are made.
    if (text.size() <= kNear) {
        char held[kNear + 1];
        std::memcpy(held, text.data(), text.size());
        Release();
        std::memcpy(bytes_, held, text.size());
        SetNear(text.size());
        return *this;
    }
    // Checked before anything is allocated or released, so a throw leaves the old text in place.
    if (text.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("ProfileText");
    char* block = new char[text.size() + 1];
    std::memcpy(block, text.data(), text.size());
    block[text.size()] = '\0';
    Release();
    SetFar(block, text.size(), kOwned);
    return *this;
}

// Ends as an empty near text, so a second call deletes nothing.
void ProfileText::Release() noexcept {
    if (Tag() == kOwned) delete[] FarData();
    SetNear(0);
}

std::ostream& operator<<(std::ostream& out, const ProfileText& text) {
    return out << text.view();
}

} // namespace vfe
