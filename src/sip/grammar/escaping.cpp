#include "sip/grammar/escaping.h"

#include "base/text.h"

#include <QByteArray>
#include <QLatin1String>
#include <QList>

namespace calvoro::sip {

namespace {

// The three names whose canonical spelling is not the plain per-part capitalisation.
QString fixedSpelling(const QString& name) {
    switch (name.size()) {
    case 4:
        if (name == QLatin1String("Cseq")) return QStringLiteral("CSeq");
        break;
    case 7:
        if (name == QLatin1String("Call-Id")) return QStringLiteral("Call-ID");
        break;
    case 16:
        if (name == QLatin1String("Www-Authenticate")) return QStringLiteral("WWW-Authenticate");
        break;
    }
    return name;
}

bool isFixedSpelling(const QString& name) {
    switch (name.size()) {
    case 4:
        return name == QLatin1String("CSeq");
    case 7:
        return name == QLatin1String("Call-ID");
    case 16:
        return name == QLatin1String("WWW-Authenticate");
    }
    return false;
}

// Non-ASCII names never occur on the wire; they still get a result that is stable
// under a second pass, which is why the simple one-to-one case mappings are used
// ("ß" would otherwise grow into "SS" and change again on the next call).
QString headerizeUnicode(const QString& name, bool underscoreIsDash) {
    const QList<uint> points = name.toUcs4();
    QString out;
    out.reserve(name.size());
    bool partStart = true;
    for (uint cp : points) {
        if (cp == '_' && underscoreIsDash) cp = '-';
        if (cp == '-') {
            out.append(QLatin1Char('-'));
            partStart = true;
            continue;
        }
        uint mapped = QChar::toLower(cp);
        if (partStart) mapped = QChar::toUpper(mapped);
        partStart = false;
        if (QChar::requiresSurrogates(mapped)) {
            out.append(QChar(QChar::highSurrogate(mapped)));
            out.append(QChar(QChar::lowSurrogate(mapped)));
        } else {
            out.append(QChar(char16_t(mapped)));
        }
    }
    return fixedSpelling(out);
}

// Characters of a user part that are written as they are.
bool isUserSafe(char16_t c) {
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return true;
    switch (c) {
    case u'-':
    case u'_':
    case u'.':
    case u'!':
    case u'~':
    case u'*':
    case u'\'':
    case u'(':
    case u')':
    // Escaped by the general rule but turned back afterwards, so never escaped at all.
    case u':':
    case u'+':
    case u'?':
    case u'/':
        return true;
    default:
        return false;
    }
}

} // namespace

namespace {

template <bool underscoreIsDash> QString headerizeName(const QString& name) {
    if (isFixedSpelling(name)) return name;
    const qsizetype n = name.size();
    const QChar* in = name.constData();
    const auto wanted = [](char16_t c, bool partStart) -> char16_t {
        if (underscoreIsDash && c == u'_') return u'-';
        return partStart ? asciiUpper(c) : asciiLower(c);
    };

    // One pass over an ASCII name: find the first character that changes, and
    // only then allocate. An already canonical name comes back shared.
    bool partStart = true;
    qsizetype i = 0;
    for (; i < n; ++i) {
        const char16_t c = in[i].unicode();
        if (c >= 0x80) return headerizeUnicode(name, underscoreIsDash);
        const char16_t want = wanted(c, partStart);
        if (want != c) break;
        partStart = want == u'-';
    }
    if (i == n) return fixedSpelling(name);

    QString out(n, Qt::Uninitialized);
    QChar* o = out.data();
    for (qsizetype k = 0; k < i; ++k)
        o[k] = in[k];
    for (; i < n; ++i) {
        const char16_t c = in[i].unicode();
        if (c >= 0x80) return headerizeUnicode(name, underscoreIsDash);
        const char16_t want = wanted(c, partStart);
        o[i] = QChar(want);
        partStart = want == u'-';
    }
    return fixedSpelling(out);
}

} // namespace

QString headerize(const QString& name) {
    return headerizeName<true>(name);
}

QString headerizeReceived(const QString& name) {
    return headerizeName<false>(name);
}

QString decodeURIComponent(const QString& text) {
    return percentDecodeUtf8(text);
}

QString escapeUser(const QString& user) {
    // Most users ("alice", "+4930123") need neither decoding nor escaping.
    bool plain = true;
    for (QChar c : user) {
        if (!isUserSafe(c.unicode())) {
            plain = false;
            break;
        }
    }
    if (plain) return user;

    static constexpr char kHex[] = "0123456789ABCDEF";
    const QByteArray bytes = decodeURIComponent(user).toUtf8();
    QString out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80 && isUserSafe(b)) {
            out.append(QLatin1Char(char(b)));
        } else {
            out.append(QLatin1Char('%'));
            out.append(QLatin1Char(kHex[b >> 4]));
            out.append(QLatin1Char(kHex[b & 0x0F]));
        }
    }
    return out;
}

} // namespace calvoro::sip
