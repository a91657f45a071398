/*
 * Replaces secret values by a placeholder in SIP text, URLs, headers and nested records, and
 * returns the result as a new value. isSecretKey decides by name what is secret, and the functions
 * for records, headers and queries all ask it. Free text passes through four scans chained in
 * redactSipText: header lines, URLs, key/value pairs and bearer tokens. Records are walked
 * recursively: a value under a secret key is replaced whole, and strings under other keys go
 * through the text scans. Nothing is shared between calls but constant patterns and tables.
 */
#include "base/redact.h"

#include "base/text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <array>

namespace calvoro {

namespace {

// Key spelt in lower case without "-", "_", "." or blanks.
QString normalizedKey(QStringView key) {
    QString out;
    out.reserve(key.size());
    for (QChar c : key) {
        const char16_t u = c.unicode();
        // "Proxy-Authorization" and "proxy_authorization" both become "proxyauthorization", so one
        // table entry covers the spellings.
        if (u == u'-' || u == u'_' || u == u'.' || u == u' ') continue;
        out.append(c.toLower());
    }
    return out;
}

// Keys that hold a whole header value to the end of the line when met in free text.
bool isAuthorizationKey(const QString& normalized) {
    return normalized == QLatin1String("authorization") || normalized == QLatin1String("proxyauthorization");
}

// Replaces every match of pattern in text with what build returns for it.
template <class Build>
QString replaceMatches(const QString& text, const QRegularExpression& pattern, Build build) {
    QString out;
    qsizetype last = 0;
    auto it = pattern.globalMatch(text);
    // Without a match the text comes back as it is, and no copy is put together.
    if (!it.hasNext()) return text;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out.append(QStringView(text).mid(last, m.capturedStart() - last));
        out.append(build(m));
        last = m.capturedEnd();
    }
    out.append(QStringView(text).mid(last));
    return out;
}

// Header lines under a secret name become "Name: <redacted>", their folded
// continuation lines (starting with a blank or a tab) are dropped with them.
QString redactHeaderLinesIn(const QString& text) {
    // Matched against one line at a time, so "^" means the start of that line; a name found
    // further inside a line is left to the key/value scan.
    static const QRegularExpression headerName(QStringLiteral("^([A-Za-z0-9!%*_+`'~.\\-]+)[ \\t]*:"));
    QString out;
    out.reserve(text.size());
    bool inRedactedHeader = false;
    bool changed = false;
    qsizetype pos = 0;
    const qsizetype n = text.size();
    while (pos < n) {
        qsizetype end = pos;
        while (end < n && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        qsizetype next = end;
        // The line may end in CR LF, a lone CR or a lone LF. The terminator is cut out separately
        // and written back as found; in "\n\n" the second LF stays as an empty line of its own.
        if (next < n && text[next] == u'\r') ++next;
        if (next < n && text[next] == u'\n' && (next == end || text[next - 1] == u'\r')) ++next;
        const QStringView line = QStringView(text).mid(pos, end - pos);
        const QStringView terminator = QStringView(text).mid(end, next - end);
        pos = next;

        // Dropped together with its terminator: "Cookie: a\r\n b\r\nTo: x" becomes "Cookie:
        // <redacted>\r\nTo: x". An empty line ends the folding, and the isEmpty() test must come
        // before line[0].
        if (inRedactedHeader && !line.isEmpty() && (line[0] == u' ' || line[0] == u'\t')) {
            changed = true;
            continue;
        }
        inRedactedHeader = false;
        const QRegularExpressionMatch m = headerName.match(line);
        if (m.hasMatch() && isSecretKey(m.capturedView(1))) {
            // The match runs through the colon, so the name and any blanks before the colon are
            // kept as written.
            out.append(line.left(m.capturedEnd()));
            out.append(QLatin1Char(' '));
            out.append(kRedacted);
            out.append(terminator);
            inRedactedHeader = true;
            changed = true;
            continue;
        }
        out.append(line);
        out.append(terminator);
    }
    return changed ? out : text;
}

// URLs with a scheme and "//" anywhere in a text.
QString redactUrlsIn(const QString& text) {
    static const QRegularExpression url(QStringLiteral("[A-Za-z][A-Za-z0-9+.\\-]*://[^\\s<>\"'`]+"));
    // Covers SIP URIs, which have no "//" and so escape the first pattern: "sip:bob:pw@host"
    // becomes "sip:bob:<redacted>@host". The user part excludes ":", so the match begins the
    // password at the first colon after it. A placeholder already in place holds "<" and does not
    // match again.
    static const QRegularExpression sipUserinfo(QStringLiteral("(sips?:[^\\s:@;<>\"',/?]+:)[^\\s@;<>\"',]+@"),
                                                QRegularExpression::CaseInsensitiveOption);
    const QString withUrls =
        replaceMatches(text, url, [](const QRegularExpressionMatch& m) { return redactUrl(m.captured(0)); });
    return replaceMatches(withUrls, sipUserinfo, [](const QRegularExpressionMatch& m) {
        return m.captured(1) + kRedacted + QLatin1Char('@');
    });
}

// key=value, key: value, "key": "value" and 'key'='value' under secret keys.
// A quoted value is replaced inside its quotes; an unquoted value after "=" ends
// at a blank or a separator (a query, a form); after ":" it runs to the end of
// the line or the next "," ";" "}" "]" (a header or a record line, where values
// may hold blanks); an Authorization value always runs to the end of the line.
QString redactKeyValuesIn(const QString& text) {
    // Group 1 is the quote around the key, which \1 requires again after it; group 2 is the key,
    // group 3 the separator and group 4 the value. The lookbehind stops a key from starting in the
    // middle of a longer name.
    static const QRegularExpression pair(
        QStringLiteral("(?<![A-Za-z0-9_.\\-])([\"']?)([A-Za-z][A-Za-z0-9_.\\-]*)\\1[ \\t]*([:=])[ \\t]*"
                       "(\"(?:[^\"\\\\\\r\\n]|\\\\.)*\"|'[^'\\r\\n]*'|[^\\s&,;}\\]\"'<>]*)"));
    static const QRegularExpression toLineEnd(QStringLiteral("[^\\r\\n]*"));
    static const QRegularExpression toSeparator(QStringLiteral("[^\\r\\n,;}\\]&]*"));
    QString out;
    qsizetype last = 0;
    bool changed = false;
    auto it = pair.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QStringView key = m.capturedView(2);
        if (!isSecretKey(key)) continue;
        const qsizetype valueStart = m.capturedStart(4);
        // The iterator knows nothing of values extended below. In "got Authorization: Digest
        // realm=a, token=b" the first match replaces the rest of the line, and the later match for
        // token then lies before `last`.
        if (valueStart < last) continue; // inside a part already replaced
        qsizetype valueEnd = m.capturedEnd(4);
        const QStringView value = m.capturedView(4);
        QString replacement;
        // A quoted value keeps its quotes, so the text around it still reads as the same kind of
        // pair.
        if (value.startsWith(u'"') || value.startsWith(u'\'')) {
            replacement = value.front() + kRedacted + value.front();
        } else {
            const bool wholeLine = isAuthorizationKey(normalizedKey(key));
            if (wholeLine || m.capturedView(3) == u':') {
                const QRegularExpression& extent = wholeLine ? toLineEnd : toSeparator;
                QStringView rest = QStringView(text).mid(valueStart);
                // Both extent patterns can match nothing, so the match always succeeds at the
                // start of rest. For "password: my pin , x" rest is first "my pin " and, once the
                // trailing blank is cut, "my pin"; the blank stays in the output.
                rest = rest.left(extent.match(rest).capturedLength());
                while (!rest.isEmpty() && (rest.back() == u' ' || rest.back() == u'\t'))
                    rest.chop(1);
                valueEnd = valueStart + rest.size();
            }
            const QStringView whole = QStringView(text).mid(valueStart, valueEnd - valueStart);
            // An empty value has nothing to replace. A placeholder set by an earlier scan is left
            // alone, so it is not counted as a change.
            if (whole.isEmpty() || whole == kRedacted) continue;
            replacement = kRedacted;
        }
        // Copies everything since the last replacement, including this pair's key and separator;
        // skipped pairs are carried along in the same way.
        out.append(QStringView(text).mid(last, valueStart - last));
        out.append(replacement);
        last = valueEnd;
        changed = true;
    }
    if (!changed) return text;
    out.append(QStringView(text).mid(last));
    return out;
}

QString redactBearerIn(const QString& text) {
    // The word Bearer is kept in the caller's spelling and the token after it goes, with any "="
    // padding: "bearer abc==" becomes "bearer <redacted>".
    static const QRegularExpression bearer(
        QStringLiteral("\\b(Bearer)[ \\t]+(?!<redacted>)[A-Za-z0-9\\-._~+/]+=*"),
        QRegularExpression::CaseInsensitiveOption);
    return replaceMatches(text, bearer, [](const QRegularExpressionMatch& m) {
        return m.captured(1) + QLatin1Char(' ') + kRedacted;
    });
}

// The "k=v" pairs of a query or fragment, separated by "&" or ";".
QString redactQueryPairs(QStringView query) {
    QString out;
    out.reserve(query.size());
    qsizetype start = 0;
    // "<=" lets the loop see the empty item after a trailing separator and end on an empty query.
    // The last item sets start to size + 1, which stops it.
    while (start <= query.size()) {
        qsizetype end = start;
        while (end < query.size() && query[end] != u'&' && query[end] != u';')
            ++end;
        const QStringView item = query.mid(start, end - start);
        const qsizetype eq = item.indexOf(u'=');
        const QStringView key = eq < 0 ? item : item.left(eq);
        // Decoded for the test only; the output keeps the key as it was written. "%74oken=x" is
        // recognised as token and becomes "%74oken=<redacted>". A "+" becomes a blank, which
        // normalizedKey drops, so "api+key" counts as apikey.
        QString decodedKey = percentDecodeUtf8(key.toString());
        decodedKey.replace(QLatin1Char('+'), QLatin1Char(' '));
        // An empty value has nothing to hide (and is how an already redacted
        // value looks to the URL scanner, which stops at "<").
        if (eq >= 0 && eq + 1 < item.size() && isSecretKey(decodedKey)) {
            out.append(item.left(eq + 1));
            out.append(kRedacted);
        } else {
            out.append(item);
        }
        if (end < query.size()) out.append(query[end]);
        start = end + 1;
    }
    return out;
}

QString redactString(const QString& text) {
    return redactSipText(text);
}

QVariant redactVariant(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QVariantMap:
        return redactRecord(value.toMap());
    case QMetaType::QVariantHash: {
        QVariantHash hash = value.toHash();
        // The key is tested before the value is entered, so a whole map or list under a secret key
        // is replaced by one placeholder.
        for (auto it = hash.begin(); it != hash.end(); ++it)
            it.value() = isSecretKey(it.key()) ? QVariant(kRedacted) : redactVariant(it.value());
        return hash;
    }
    case QMetaType::QVariantList: {
        QVariantList list = value.toList();
        for (QVariant& item : list)
            item = redactVariant(item);
        return list;
    }
    case QMetaType::QStringList: {
        QStringList list = value.toStringList();
        for (QString& item : list)
            item = redactString(item);
        return list;
    }
    case QMetaType::QString:
        return redactString(value.toString());
    case QMetaType::QUrl:
        // The result holds a QString and no longer a QUrl.
        return redactUrl(value.toUrl());
    default:
        // Types without a case, such as numbers, pass unchanged; under a secret key the caller has
        // already replaced them. A further type that carries text needs its own case.
        return value;
    }
}

// The JSON counterpart of redactVariant: it descends through objects and arrays, scans strings,
// and passes numbers, booleans and null on.
QJsonValue redactJsonValue(const QJsonValue& value) {
    if (value.isObject()) return redactRecord(value.toObject());
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            array[i] = redactJsonValue(array[i]);
        return array;
    }
    if (value.isString()) return redactString(value.toString());
    return value;
}

} // namespace

// Compares the normalized key with two lists: whole names first, then parts found anywhere in it.
// "Access-Token" becomes "accesstoken" and matches by its part "token". Short words such as "auth"
// and "pass" stand in the exact list, since as parts they would also hit "author" and "passive".
// Entries must be lower case without separators, or they can never match. A key made of separators
// alone is not secret.
bool isSecretKey(QStringView key) {
    // "signal": the tone of a dtmf-relay INFO body, often a PIN.
    static const std::array<QLatin1String, 10> exact = {
        QLatin1String("authorization"), QLatin1String("proxyauthorization"),
        QLatin1String("ha1"),           QLatin1String("pwd"),
        QLatin1String("pass"),          QLatin1String("auth"),
        QLatin1String("bearer"),        QLatin1String("cookie"),
        QLatin1String("setcookie"),     QLatin1String("signal"),
    };
    static const std::array<QLatin1String, 9> parts = {
        QLatin1String("password"),   QLatin1String("passwd"), QLatin1String("passphrase"),
        QLatin1String("token"),      QLatin1String("secret"), QLatin1String("apikey"),
        QLatin1String("credential"), QLatin1String("jwt"),    QLatin1String("privatekey"),
    };
    const QString k = normalizedKey(key);
    if (k.isEmpty()) return false;
    for (QLatin1String e : exact)
        if (k == e) return true;
    for (QLatin1String p : parts)
        if (k.contains(p)) return true;
    return false;
}

QString redactValue(QStringView key, const QString& value) {
    // Looks at the key alone: under any other key the value is returned without the text scans
    // that redactHeaders applies.
    return isSecretKey(key) ? kRedacted : value;
}

QString redactSipText(const QString& text) {
    if (text.isEmpty()) return text;
    // The innermost call runs first: header lines, URLs, pairs, then bearer tokens. Later scans
    // meet the placeholders of earlier ones and must leave them alone, so a change to kRedacted
    // has to be checked against the patterns, which rely on its "<".
    return redactBearerIn(redactKeyValuesIn(redactUrlsIn(redactHeaderLinesIn(text))));
}

QStringList redactHeaderLines(const QStringList& lines) {
    QStringList out;
    out.reserve(lines.size());
    // Lines are scanned one by one with no state carried over, so a folded header has to be a
    // single entry for its continuation to be dropped with it.
    for (const QString& line : lines)
        out.append(redactSipText(line));
    return out;
}

QString redactUrl(const QString& url) {
    QString out = url;
    qsizetype authorityEnd = 0;
    const qsizetype scheme = out.indexOf(QLatin1String("://"));
    if (scheme >= 0) {
        const qsizetype start = scheme + 3;
        qsizetype end = start;
        while (end < out.size() && out[end] != u'/' && out[end] != u'?' && out[end] != u'#')
            ++end;
        // Takes the last "@" before the path, so one inside the password counts as part of it. The
        // search can run back past the authority, hence the test against start.
        const qsizetype at = out.lastIndexOf(QLatin1Char('@'), end - 1);
        if (at >= start) {
            const qsizetype colon = out.indexOf(QLatin1Char(':'), start);
            if (colon >= 0 && colon < at) {
                out.replace(colon + 1, at - colon - 1, kRedacted);
                // Keeps end on the same character after the replacement changed the length. If a
                // long password were cut without this, the searches below could start beyond the
                // "?".
                end += kRedacted.size() - (at - colon - 1);
            }
        }
        authorityEnd = end;
    } else if (out.startsWith(QLatin1String("sip:"), Qt::CaseInsensitive) ||
               out.startsWith(QLatin1String("sips:"), Qt::CaseInsensitive)) {
        // sip:user:password@host
        const qsizetype start = out.indexOf(QLatin1Char(':')) + 1;
        qsizetype at = start;
        // Stops at parameters or headers, so an "@" after them is not taken for the end of the
        // user part. Without an "@" nothing is replaced, and the port in "sip:host:5060" stays.
        while (at < out.size() && out[at] != u'@' && out[at] != u';' && out[at] != u'?' && out[at] != u'>')
            ++at;
        if (at < out.size() && out[at] == u'@') {
            const qsizetype colon = out.indexOf(QLatin1Char(':'), start);
            if (colon >= 0 && colon < at) out.replace(colon + 1, at - colon - 1, kRedacted);
        }
    }
    const qsizetype fragment = out.indexOf(QLatin1Char('#'), authorityEnd);
    const qsizetype query = out.indexOf(QLatin1Char('?'), authorityEnd);
    QString result;
    // A "?" behind the "#" belongs to the fragment, so it starts no query.
    if (query >= 0 && (fragment < 0 || query < fragment)) {
        const qsizetype queryEnd = fragment < 0 ? out.size() : fragment;
        result =
            out.left(query + 1) + redactQueryPairs(QStringView(out).mid(query + 1, queryEnd - query - 1));
    } else {
        result = out.left(fragment < 0 ? out.size() : fragment);
    }
    // Fragments can carry pairs too: "#access_token=x" becomes "#access_token=<redacted>".
    if (fragment >= 0) result += QLatin1Char('#') + redactQueryPairs(QStringView(out).mid(fragment + 1));
    return result;
}

QString redactUrl(const QUrl& url) {
    // The encoded form keeps delimiters inside a part, such as "@" in a password, apart from those
    // between the parts, which the text overload searches for.
    return redactUrl(url.toString(QUrl::FullyEncoded));
}

QMap<QString, QString> redactHeaders(const QMap<QString, QString>& headers) {
    QMap<QString, QString> out;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        out.insert(it.key(), isSecretKey(it.key()) ? kRedacted : redactString(it.value()));
    return out;
}

// Unlike the map overload, keeps the order of the headers and repeated names, such as two
// Set-Cookie entries.
QList<QPair<QString, QString>> redactHeaders(const QList<QPair<QString, QString>>& headers) {
    QList<QPair<QString, QString>> out;
    out.reserve(headers.size());
    for (const auto& [name, value] : headers)
        out.append({name, isSecretKey(name) ? kRedacted : redactString(value)});
    return out;
}

QVariantMap redactRecord(const QVariantMap& record) {
    QVariantMap out;
    // The placeholder replaces a value of whatever type: a number under "pass" becomes a string.
    // Other values go to redactVariant, which comes back here for nested maps.
    for (auto it = record.cbegin(); it != record.cend(); ++it)
        out.insert(it.key(), isSecretKey(it.key()) ? QVariant(kRedacted) : redactVariant(it.value()));
    return out;
}

QJsonObject redactRecord(const QJsonObject& record) {
    QJsonObject out;
    for (auto it = record.constBegin(); it != record.constEnd(); ++it)
        out.insert(it.key(), isSecretKey(it.key()) ? QJsonValue(kRedacted) : redactJsonValue(it.value()));
    return out;
}

QString redactJsonText(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Text that does not parse as JSON still gets the plain text scans. Text that parses is
    // written anew in compact form, so its spacing is lost even when nothing was secret.
    if (error.error != QJsonParseError::NoError || document.isNull()) return redactSipText(text);
    if (document.isObject())
        return QString::fromUtf8(
            QJsonDocument(redactRecord(document.object())).toJson(QJsonDocument::Compact));
    // A document that is neither null nor an object is an array here.
    QJsonArray array = document.array();
    for (qsizetype i = 0; i < array.size(); ++i)
        array[i] = redactJsonValue(array[i]);
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QString redactRoute(const QString& route) {
    // Path segments whose next segment is a secret.
    static const QRegularExpression secretSegment(QStringLiteral("(/(?:getpbx|deleteToken)/)[^/?#]+"),
                                                  QRegularExpression::CaseInsensitiveOption);
    // The query and fragment are handled first, then the path: "/getpbx/abc?x=1" becomes
    // "/getpbx/<redacted>?x=1". In the replacement "\1" is followed by "<"; a digit there could be
    // read as part of the group number.
    QString out = redactUrl(route);
    out.replace(secretSegment, QStringLiteral("\\1") + kRedacted);
    return out;
}

} // namespace calvoro
