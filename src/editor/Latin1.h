// Texts are 8-bit: a byte shows as the Latin-1 character of the same number and is stored back
// the same way, so every byte of a profile's text round-trips through the window unchanged. A
// typed character that Latin-1 lacks becomes "?", as the Windows code-page conversion writes it.
#pragma once

#include <QString>

#include <string>

namespace vfe {

inline QString Latin1Text(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// text with every character outside Latin-1 replaced by one "?"; a character beyond the 16-bit
// range, which takes two code units, is one character too.
inline QString Latin1Only(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() <= 0xFF) {
            out += c;
            continue;
        }
        out += QLatin1Char('?');
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    }
    return out;
}

inline std::string Latin1Bytes(const QString& text) {
    const QByteArray latin1 = Latin1Only(text).toLatin1();
    return std::string(latin1.constData(), static_cast<std::size_t>(latin1.size()));
}

} // namespace vfe
