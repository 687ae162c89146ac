#include "orvex/KStrCvt.h"

#include <QString>

namespace {

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Qt writes '?' for a lone surrogate; the kernel's texts ask for U+FFFD.
QString withLoneSurrogatesReplaced(const std::u16string& text) {
    // Copied unit for unit: QString::fromUtf16 would take a leading U+FEFF or U+FFFE for a
    // byte-order mark, dropping it or swapping every unit.
    QString s(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s.at(i).unicode();
        if (isHighSurrogate(c) && i + 1 < n && isLowSurrogate(s.at(i + 1).unicode())) {
            ++i;
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            s[i] = QChar::ReplacementCharacter;
        }
    }
    return s;
}

}  // namespace

void KStrCvt::toStr(const std::u16string& text, std::string& out) {
    const QStringView view(text.data(), static_cast<qsizetype>(text.size()));
    const QByteArray utf8 =
        view.isValidUtf16() ? view.toUtf8() : withLoneSurrogatesReplaced(text).toUtf8();
    out.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}
