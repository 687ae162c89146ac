/*
 * Carries arguments between raw bytes and QString. decodeArguments decodes each argument and falls
 * back to escapedPath only for the value of --library; libraryPath later reverses that escape. Any
 * other argument that is not valid UTF-8 ends the decoding with a failure.
 */
#include "argument_bytes.h"

#include <utility>

#include "orvex/KText.h"
#include "values.h"

namespace host {

namespace {

constexpr char16_t escapedByte = 0xDC00;

}  // namespace

QString escapedPath(std::string_view bytes) {
    QString text;
    while (!bytes.empty()) {
        char32_t c = 0;
        const std::size_t n = kDecodeUtf8(bytes, c);
        if (n == 0) {
            // Byte 0xE9 outside valid UTF-8 becomes U+DCE9; decoding then resumes at the very next
            // byte.
            text += QChar(char16_t(escapedByte + static_cast<unsigned char>(bytes.front())));
            bytes.remove_prefix(1);
            continue;
        }
        text += QString::fromUcs4(&c, 1);
        bytes.remove_prefix(n);
    }
    return text;
}

std::string libraryPath(const QString& argument) {
    std::string bytes;
    for (qsizetype i = 0; i < argument.size(); ++i) {
        const char16_t unit = argument[i].unicode();
        if (unit >= escapedByte + 0x80 && unit <= escapedByte + 0xFF) {
            bytes += static_cast<char>(unit - escapedByte);
        } else {
            // A surrogate pair is converted whole. U+1F480 is D83D DC80, and its second half, met
            // alone, would pass for an escaped byte 0x80.
            const qsizetype length =
                QChar::isHighSurrogate(unit) && i + 1 < argument.size() ? 2 : 1;
            bytes += argument.mid(i, length).toStdString();
            i += length - 1;
        }
    }
    return bytes;
}

Result<QStringList> decodeArguments(const std::vector<std::string>& utf8) {
    QStringList args;
    bool pathNext = false;  // the argument is the value of a --library before it
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const bool path = std::exchange(pathNext, false);
        const auto decoded = kToUtf16(utf8[i]);
        if (decoded) {
            args << QString(reinterpret_cast<const QChar*>(decoded->data()),
                            qsizetype(decoded->size()));
            // A value that itself reads "--library" does not announce another path, hence !path.
            pathNext = !path && i > 0 && utf8[i] == "--library";
        } else if (path) {
            args << escapedPath(utf8[i]);
        } else if (utf8[i].starts_with("--library=")) {
            args << QStringLiteral("--library=") +
                        escapedPath(std::string_view(utf8[i]).substr(10));
        } else {
            return Failure{"argument " + std::to_string(i) +
                           " is not valid UTF-8: " + quoteWord(utf8[i])};
        }
    }
    return args;
}

}  // namespace host
