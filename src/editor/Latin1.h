// Texts are 8-bit: a byte shows as the Latin-1 character of the same number and is stored back
// the same way, so every byte of a profile's text round-trips through the window unchanged.
#pragma once

#include <QString>

#include <string>

namespace vfe {

inline QString Latin1Text(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

inline std::string Latin1Bytes(const QString& text) {
    const QByteArray latin1 = text.toLatin1();
    return std::string(latin1.constData(), static_cast<std::size_t>(latin1.size()));
}

} // namespace vfe
