// The text of a profile field: the bytes and the interface of a std::string that the code uses,
// in half its room, without a heap block of its own for a default text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

namespace vfe {

class TConfigItem;

// Holds up to 15 bytes in itself; a longer text is either a default of the record, pointed at
// where it lies in the program and never copied, or a block of its own once it is changed. At
// 100,000 profiles the four long default chat texts took about 14 MiB of heap in std::string.
class ProfileText {
  public:
    ProfileText() noexcept { SetNear(0); }
    explicit ProfileText(std::string_view text) : ProfileText() { assign(text); }
    ProfileText(const ProfileText& other);
    ProfileText(ProfileText&& other) noexcept;
    ProfileText& operator=(const ProfileText& other);
    ProfileText& operator=(ProfileText&& other) noexcept;
    ProfileText& operator=(std::string_view text) { return assign(text); }
    ProfileText& operator=(const std::string& text) { return assign(text); }
    ProfileText& operator=(const char* text) { return assign(text); }
    ~ProfileText() { Release(); }

    ProfileText& assign(std::string_view text);
    void clear() { assign({}); }

    size_t size() const noexcept { return Near() ? kNear - Tag() : FarSize(); }
    size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    const char* data() const noexcept { return Near() ? bytes_ : FarData(); }
    const char* c_str() const noexcept { return data(); }
    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size(); }
    char operator[](size_t i) const noexcept { return data()[i]; }

    std::string_view view() const noexcept { return {data(), size()}; }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return std::string(view()); }

    friend bool operator==(const ProfileText& a, const ProfileText& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator==(const ProfileText& a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend bool operator==(const ProfileText& a, const std::string& b) noexcept {
        return a.view() == b;
    }
    friend bool operator==(const ProfileText& a, const char* b) noexcept { return a.view() == b; }
    friend std::string operator+(const ProfileText& a, std::string_view b) {
        return std::string(a.view()).append(b);
    }
    friend std::string operator+(std::string_view a, const ProfileText& b) {
        return std::string(a).append(b.view());
    }
    friend std::string operator+(const ProfileText& a, const ProfileText& b) {
        return std::string(a.view()).append(b.view());
    }
    friend std::ostream& operator<<(std::ostream& out, const ProfileText& text);

  private:
    // The record's defaults are string literals: pointed at, never copied. Only the record may
    // name one, so that no buffer of shorter life is ever taken for a literal; explicit, so that
    // no conversion goes through it.
    friend class TConfigItem;
    template <size_t N> explicit ProfileText(const char (&literal)[N]) {
        if (N - 1 <= kNear) {
            std::memcpy(bytes_, literal, N);
            SetNear(N - 1);
        } else {
            SetFar(literal, N - 1, kStatic);
        }
    }

    // The last byte tells the form: 15 less the size for a text held here (so that a text of 15
    // bytes ends in the zero it needs), or a far text's kind.
    static constexpr size_t kNear = 15;
    static constexpr unsigned char kStatic = 0x40, kOwned = 0x80;

    unsigned char Tag() const noexcept { return static_cast<unsigned char>(bytes_[kNear]); }
    bool Near() const noexcept { return Tag() <= kNear; }
    const char* FarData() const noexcept {
        const char* p;
        std::memcpy(&p, bytes_, sizeof p);
        return p;
    }
    size_t FarSize() const noexcept {
        uint32_t n;
        std::memcpy(&n, bytes_ + sizeof(const char*), sizeof n);
        return n;
    }
    void SetNear(size_t size) noexcept {
        bytes_[size] = '\0';
        bytes_[kNear] = static_cast<char>(kNear - size);
    }
    void SetFar(const char* p, size_t size, unsigned char kind) noexcept {
        const auto n = static_cast<uint32_t>(size);
        std::memcpy(bytes_, &p, sizeof p);
        std::memcpy(bytes_ + sizeof p, &n, sizeof n);
        bytes_[kNear] = static_cast<char>(kind);
    }
    void Release() noexcept;

    alignas(8) char bytes_[kNear + 1];
};

static_assert(sizeof(ProfileText) == 16);

} // namespace vfe
