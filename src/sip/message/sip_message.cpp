/*
 * Builds requests and replies as wire bytes, and gives keyed access to the headers of received
 * messages. An outgoing request keeps two stores, an ordered map of headers and a list of
 * ready-made extra lines; lookups try the map first, and the wire text writes the map, then the
 * extra lines, then a computed tail. A received message keeps raw lines per name and parses one
 * when asked, caching the result. A reply copies the identifying lines of its request, adds its
 * own, and goes to the server transaction, or straight to the transport in the stateless case.
 * Header names pass through headerize on both sides before they are compared.
 */
#include "sip/message/sip_message.h"

#include "base/errors.h"
#include "base/log.h"
#include "base/redact.h"
#include "base/text.h"
#include "sip/grammar/grammar.h"
#include "sip/message/constants.h"
#include "sip/message/parser.h"
#include "sip/message/wire.h"

#include <cmath>

namespace calvoro::sip {

namespace {

const QString kCrlf = QStringLiteral("\r\n");

// The name of an extra header line (the text before its first ":", trimmed), or an
// empty view when the line has no ":".
QStringView extraLineName(QStringView line) {
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0) return {};
    // The view points into the caller's string, so that string has to outlive the result.
    return line.left(colon).trimmed();
}

// A caller's extra header line, trimmed, or TypeError when it could not be written
// as exactly one header line. The message names the header, never its value (it may
// be a credential).
QString checkedExtraLine(const QString& line) {
    // Trimming comes before the line break check, so a line given with its own ending is accepted:
    // "X-A: 1\r\n" becomes "X-A: 1". A break left after this sits inside the line and is refused
    // below.
    const QString trimmed = line.trimmed();
    const QStringView name = extraLineName(trimmed);
    // Catches both a line without ":" and one such as ": value", since the name is empty in either
    // case.
    if (name.isEmpty()) throw TypeError(QStringLiteral("Invalid extra header: no header name before \":\""));
    for (QChar c : trimmed)
        if (breaksHeaderLine(c.unicode()))
            throw TypeError(QStringLiteral("Invalid extra header \"") + printableForLog(name.toUtf8(), 64) +
                            QStringLiteral("\": line break inside"));
    return trimmed;
}

// The first bad line throws before a list is returned, so a caller that assigns the result keeps
// its old list whole.
QStringList checkedExtraLines(const QStringList& lines) {
    QStringList out;
    out.reserve(lines.size());
    for (const QString& line : lines)
        out.append(checkedExtraLine(line));
    return out;
}

// A ":" inside a name would move the point where a reader splits name from value, and a blank or
// line break would spoil the line, so the name is refused rather than repaired. An empty name is
// refused too.
void checkHeaderName(const QString& name) {
    bool ok = !name.isEmpty();
    for (QChar c : name)
        if (breaksHeaderLine(c.unicode()) || c == QLatin1Char(':') || c.isSpace()) ok = false;
    if (!ok)
        throw TypeError(QStringLiteral("Invalid header name: \"") + printableForLog(name.toUtf8(), 64) +
                        QLatin1Char('"'));
}

// The trimmed value of an extra line after its first ":".
QString extraLineValue(const QString& line) {
    // Expects a line that has a ":"; without one, indexOf gives -1 and the whole line would come
    // back as the value. The callers here pass lines that extraLineHasName has already matched.
    return line.mid(line.indexOf(QLatin1Char(':')) + 1).trimmed();
}

// Turns a failed parse into a null pointer, which lets both parseSDP methods cache failure in the
// same way as success.
std::shared_ptr<sdp::SessionDescription> parseSdpText(const QString& text) {
    if (auto parsed = sdp::SessionDescription::tryParse(text))
        return std::make_shared<sdp::SessionDescription>(std::move(*parsed));
    return nullptr;
}

} // namespace

QString sipTextForLog(const QByteArray& wire) {
    return redactSipText(QString::fromUtf8(wire));
}

// ---------------------------------------------------------------------------
// OutgoingRequest

OutgoingRequest::OutgoingRequest(SipMethod method, std::shared_ptr<URI> ruri, UaContext* ua,
                                 const Params& params, const QStringList& extraHeaders,
                                 const std::optional<QString>& body)
    : _ua(ua), _method(method), _ruri(std::move(ruri)), _body(body) {
    // Tests the members, because the ruri argument has already been moved from.
    if (!_ruri || !_ua) throw TypeError(QStringLiteral("OutgoingRequest: ctor parameters invalid!"));
    // Has to come before the setHeader calls below: each of them removes extra lines of its own
    // name. A caller's extra "Max-Forwards: 10" is therefore dropped in favour of the 69 set here,
    // instead of being written as a second line.
    _extraHeaders = checkedExtraLines(extraHeaders);

    // An empty route set still creates the map entry. hasHeader("route") is then true, while
    // getHeader finds no value and no Route line is written.
    if (params.route_set) setHeader(QStringLiteral("route"), *params.route_set);
    // The client transaction writes the real Via before the first send.
    setHeader(QStringLiteral("via"), QString(QLatin1String("")));
    setHeader(QStringLiteral("max-forwards"), 69);

    // An empty tag counts as unset, which avoids a bare "tag=" in the To value.
    NameAddrHeader::ParamArgs toParams;
    if (params.to_tag && !params.to_tag->isEmpty()) toParams.insert(QStringLiteral("tag"), *params.to_tag);
    _to = NameAddrHeader::make(params.to_uri ? params.to_uri : _ruri, params.to_display_name, &toParams);
    setHeader(QStringLiteral("to"), _to->toString());

    NameAddrHeader::ParamArgs fromParams;
    fromParams.insert(QStringLiteral("tag"),
                      params.from_tag && !params.from_tag->isEmpty() ? *params.from_tag : newTag());
    _from = NameAddrHeader::make(
        params.from_uri ? params.from_uri : _ua->configuredUri(),
        params.from_display_name ? params.from_display_name : _ua->configuredDisplayName(), &fromParams);
    setHeader(QStringLiteral("from"), _from->toString());

    // The Call-ID is kept twice, in this field and in the header map. A later setHeader("call-id",
    // ...) changes the header and leaves the field as it was.
    _call_id =
        params.call_id && !params.call_id->isEmpty() ? *params.call_id : _ua->uaId() + createRandomToken(15);
    setHeader(QStringLiteral("call-id"), _call_id);

    // Scales the random fraction and rounds down: 0.25 gives 2500. An explicit cseq is taken as it
    // is, 0 included.
    _cseq = params.cseq ? *params.cseq : qint64(std::floor(randomDouble() * 10000));
    setHeader(QStringLiteral("cseq"),
              QString::number(_cseq) + QLatin1Char(' ') + SipMethodHelper::getName(_method));
}

void OutgoingRequest::setBody(const std::optional<QString>& body) {
    _body = body;
    // The cached SDP belongs to the old body, so the pointer and the flag are cleared together;
    // with the flag left set, parseSDP would go on returning the cached pointer without reading
    // the new body.
    _sdp.reset();
    _sdpParsed = false;
}

void OutgoingRequest::setExtraHeaders(const QStringList& lines) {
    _extraHeaders = checkedExtraLines(lines);
}

void OutgoingRequest::addExtraHeader(const QString& line) {
    // The check runs before the append, so a refused line leaves the list unchanged. A name that
    // is also in the map is not removed from it: both lines are written, and getHeader returns the
    // map's value.
    _extraHeaders.append(checkedExtraLine(line));
}

bool OutgoingRequest::extraLineHasName(const QString& line, const QString& headerizedName) const {
    const QStringView name = extraLineName(line);
    // Both sides are in headerize form, so the case in which the caller wrote the line does not
    // matter. The second argument has to be converted by the caller.
    return !name.isEmpty() && headerize(name.toString()) == headerizedName;
}

void OutgoingRequest::setHeader(const QString& name, const QStringList& values) {
    // Checked before anything is touched, so a refused name removes no extra lines.
    checkHeaderName(name);
    const QString key = headerize(name);
    // Keeps one source per name: without this, the old extra line would still be written next to
    // the new value.
    _extraHeaders.removeIf([&](const QString& line) { return extraLineHasName(line, key); });
    _headers.insert(key, values);
}

void OutgoingRequest::setHeader(const QString& name, const QString& value) {
    setHeader(name, QStringList{value});
}

void OutgoingRequest::setHeader(const QString& name, qint64 value) {
    setHeader(name, QString::number(value));
}

std::optional<QString> OutgoingRequest::getHeader(const QString& name) const {
    const QString key = headerize(name);
    if (const QStringList* values = _headers.get(key)) {
        // A name stored with an empty list answers none, and the extra lines are not consulted.
        if (values->isEmpty()) return std::nullopt;
        return values->first();
    }
    for (const QString& line : _extraHeaders)
        if (extraLineHasName(line, key)) return extraLineValue(line);
    return std::nullopt;
}

QStringList OutgoingRequest::getHeaders(const QString& name) const {
    const QString key = headerize(name);
    // The two stores are not merged: once the map has the name, extra lines of that name are left
    // out of the result.
    if (const QStringList* values = _headers.get(key)) return *values;
    QStringList out;
    for (const QString& line : _extraHeaders)
        if (extraLineHasName(line, key)) out.append(extraLineValue(line));
    return out;
}

bool OutgoingRequest::hasHeader(const QString& name) const {
    const QString key = headerize(name);
    if (_headers.contains(key)) return true;
    for (const QString& line : _extraHeaders)
        if (extraLineHasName(line, key)) return true;
    return false;
}

// Overwrites the random From tag, Call-ID and CSeq that the constructor has just made, so a clone
// keeps the identity of its source. It writes into the map directly, which is sound because the
// source's names were checked when they were set.
void OutgoingRequest::copyFrom(const OutgoingRequest& source) {
    // insert() keeps the place a name already has, so the constructor's order holds
    // and names it did not set follow in the source's order.
    for (const auto& [name, values] : source._headers)
        _headers.insert(name, values);
    _body = source._body;
    _extraHeaders = source._extraHeaders;
    // To and From are shared pointers, so source and copy refer to the same objects; a change made
    // through one shows in the other.
    _to = source._to;
    _from = source._from;
    _call_id = source._call_id;
    _cseq = source._cseq;
}

std::shared_ptr<OutgoingRequest> OutgoingRequest::clone() const {
    auto copy = std::make_shared<OutgoingRequest>(_method, _ruri, _ua);
    copy->copyFrom(*this);
    return copy;
}

std::shared_ptr<sdp::SessionDescription> OutgoingRequest::parseSDP() {
    // The flag, not the pointer, records that parsing was done. Null is a valid cached answer, and
    // testing the pointer would parse a bad body again on each call.
    if (!_sdpParsed) {
        _sdpParsed = true;
        _sdp = parseSdpText(_body.value_or(QString()));
    }
    return _sdp;
}

QByteArray OutgoingRequest::wire(bool logBody) const {
    QString head;
    head.reserve(768);
    head.append(SipMethodHelper::getName(_method));
    head.append(QLatin1Char(' '));
    head.append(_ruri->toString());
    head.append(QLatin1String(" SIP/2.0\r\n"));

    // Writes one line per value, so a name with three values gives three lines and a name with an
    // empty list gives none.
    for (const auto& [name, values] : _headers) {
        for (const QString& value : values) {
            head.append(name);
            head.append(QLatin1String(": "));
            appendHeaderValue(head, value);
            head.append(kCrlf);
        }
    }
    // Extra lines go out as they are; this relies on checkedExtraLine having refused line breaks
    // when they were stored.
    for (const QString& line : _extraHeaders) {
        head.append(line);
        head.append(kCrlf);
    }
    appendHeaderLine(head, QLatin1String("Allow"), kAllowedMethods);
    appendHeaderLine(head, QLatin1String("Supported"),
                     supportedOptionTags(SupportedFor::Request, _method, _ua && _ua->contactHasGruu(),
                                         _body && !_body->isEmpty()));
    appendHeaderLine(head, QLatin1String("User-Agent"), _ua->userAgentText());

    QByteArray out = head.toUtf8();
    if (_body && !_body->isEmpty()) {
        // Encoded before it is measured, because the length counts bytes and not characters: a
        // body of the single character "é" gives Content-Length 2.
        const QByteArray body = _body->toUtf8();
        out.append("Content-Length: ");
        out.append(QByteArray::number(body.size()));
        out.append("\r\n\r\n");
        out.append(body);
        // toLogString passes false here, so that making a log text does not log the body a second
        // time. The level check avoids building the string when debug output is off.
        if (logBody && logcat::ua().isDebugEnabled())
            Log::debug(logcat::ua(), QStringLiteral("Outgoing Message: ") + *_body);
    } else {
        out.append("Content-Length: 0\r\n\r\n");
    }
    return out;
}

// ---------------------------------------------------------------------------
// InitialOutgoingInviteRequest

InitialOutgoingInviteRequest::InitialOutgoingInviteRequest(std::shared_ptr<URI> ruri, UaContext* ua,
                                                           const Params& params,
                                                           const QStringList& extraHeaders)
    : OutgoingRequest(SipMethod::INVITE, std::move(ruri), ua, params, extraHeaders, std::nullopt) {}

void InitialOutgoingInviteRequest::cancel(const std::optional<QString>& reason) {
    // Locking holds the transaction alive until cancel returns, even if its other owners let go of
    // it meanwhile.
    const auto carrier = transaction.lock();
    if (!carrier)
        throw InvalidStateError(QStringLiteral("InitialOutgoingInviteRequest: no transaction to cancel"));
    carrier->cancel(reason);
}

std::shared_ptr<OutgoingRequest> InitialOutgoingInviteRequest::clone() const {
    // Built as the derived type, so a retry obtained through the base pointer can still be
    // cancelled.
    auto copy = std::make_shared<InitialOutgoingInviteRequest>(ruri(), ua());
    copy->copyFrom(*this);
    copy->transaction = transaction;
    return copy;
}

// ---------------------------------------------------------------------------
// IncomingMessage

void IncomingMessage::addHeader(const QString& name, QString value) {
    // The first line of a name creates its list and later ones are appended, so arrival order is
    // kept. The line starts unparsed.
    headers[headerize(name)].push_back(HeaderEntry{std::move(value), std::nullopt});
}

void IncomingMessage::setHeader(const QString& name, const QString& value) {
    // Replaces all earlier lines of the name together with their cached parsed values, so the next
    // parseHeader reads the new text.
    headers.insert(headerize(name), HeaderEntries{HeaderEntry{value, std::nullopt}});
}

std::optional<QString> IncomingMessage::getHeader(const QString& name) const {
    const auto* entries = headers.get(headerize(name));
    if (!entries || entries->empty()) return std::nullopt;
    return entries->front().raw;
}

QStringList IncomingMessage::getHeaders(const QString& name) const {
    QStringList out;
    if (const auto* entries = headers.get(headerize(name))) {
        out.reserve(qsizetype(entries->size()));
        for (const HeaderEntry& entry : *entries)
            out.append(entry.raw);
    }
    return out;
}

bool IncomingMessage::hasHeader(const QString& name) const {
    // Tells whether the name has an entry, not whether it has lines: a name stays present after
    // parseHeader has dropped its last line.
    return headers.contains(headerize(name));
}

const HeaderEntries& IncomingMessage::headerEntries(const QString& name) const {
    // A shared empty list lets the method return a reference for an absent name as well. For a
    // present name the reference points into the map, so do not hold it across a call that adds,
    // replaces or drops lines.
    static const HeaderEntries none;
    const auto* entries = headers.get(headerize(name));
    return entries ? *entries : none;
}

ContentLength IncomingMessage::contentLength() const {
    ContentLength length;
    for (const HeaderEntry& entry : headerEntries(QStringLiteral("Content-Length"))) {
        // A usual value is a few digits: read from the stack, not a copy on the heap.
        constexpr qsizetype kShort = 32;
        // A value of exactly 32 characters still fits the buffer; from 33 on the heap copy is
        // used. Both paths feed the same reader, so the lines are read in order whatever their
        // length.
        if (entry.raw.size() > kShort) {
            length.read(entry.raw.toLatin1());
            continue;
        }
        char bytes[kShort];
        for (qsizetype i = 0; i < entry.raw.size(); ++i)
            bytes[i] = entry.raw[i].unicode() < 0x100 ? char(entry.raw[i].unicode()) : '?';
        length.read(QByteArrayView(bytes, entry.raw.size()));
    }
    return length;
}

Value IncomingMessage::parseHeader(const QString& name, std::size_t index) {
    const QString key = headerize(name);
    auto* entries = headers.get(key);
    if (!entries) {
        Log::debug(logcat::ua(), QStringLiteral("header \"") + key + QStringLiteral("\" not present"));
        return {};
    }
    if (index >= entries->size()) {
        Log::debug(logcat::ua(),
                   QStringLiteral("not so many \"") + key + QStringLiteral("\" headers present"));
        return {};
    }
    HeaderEntry& entry = (*entries)[index];
    // The cached value is returned as long as the line stays in place; setHeader and a dropped
    // line discard it.
    if (entry.parsed) return *entry.parsed;

    QString rule = key;
    rule.replace(QLatin1Char('-'), QLatin1Char('_'));
    // Needs a name of its own, because the view passed to the parser does not own its bytes. If
    // the parser throws, the line stays in the list unparsed, and the next call tries it again.
    const QByteArray utf8 = entry.raw.toUtf8();
    const std::optional<Value> value =
        parseHeaderValue(QByteArrayView(utf8), rule); // FormatError goes to the caller
    if (!value) {
        if (logcat::ua().isDebugEnabled())
            Log::debug(logcat::ua(), QStringLiteral("error parsing \"") + key +
                                         QStringLiteral("\" header field with value \"") +
                                         printableForLog(redactValue(key, entry.raw).toUtf8()) +
                                         QLatin1Char('"'));
        // Later lines move down by one: with three lines, dropping index 1 makes the old index 2
        // the new 1, so a loop over indexes must not step past it. The erase comes after the log
        // call because it invalidates entry.
        entries->erase(entries->begin() + std::ptrdiff_t(index));
        return {};
    }
    entry.parsed = *value;
    return *value;
}

void IncomingMessage::setBody(const QString& body) {
    _body = body;
    _sdp.reset();
    _sdpParsed = false;
}

std::shared_ptr<sdp::SessionDescription> IncomingMessage::parseSDP() {
    if (!_sdpParsed) {
        _sdpParsed = true;
        _sdp = parseSdpText(_body);
    }
    return _sdp;
}

// ---------------------------------------------------------------------------
// IncomingRequest

QString IncomingRequest::cseqMethodName() const {
    // method is empty for a method the stack does not know, and the text from the request stands
    // in for it.
    return method ? SipMethodHelper::getName(*method) : method_text;
}

QString IncomingRequest::replyToValue(int code) const {
    QString value = getHeader(QStringLiteral("to")).value_or(QString());
    // Without a stored tag, replies above 100 get a fresh one, and a 100 goes out untagged. The
    // new tag is not stored, so two replies differ in their tag unless to_tag is set between them.
    if (!to_tag && code > 100) {
        value += QStringLiteral(";tag=") + newTag();
    } else if (to_tag && !(to && to->hasParam(QStringLiteral("tag")))) {
        value += QStringLiteral(";tag=") + *to_tag;
    }
    return value;
}

void IncomingRequest::appendReplyHead(QString& out, int code, QStringView reason, bool recordRoute) const {
    out.append(QLatin1String("SIP/2.0 "));
    out.append(QString::number(code));
    out.append(QLatin1Char(' '));
    appendHeaderValue(out, reason);
    out.append(kCrlf);
    if (recordRoute)
        for (const HeaderEntry& entry : headerEntries(QStringLiteral("Record-Route")))
            appendHeaderLine(out, QLatin1String("Record-Route"), entry.raw);
    // Copies every Via line in its received order, since SIP responses find their way back along
    // that list.
    for (const HeaderEntry& entry : headerEntries(QStringLiteral("Via")))
        appendHeaderLine(out, QLatin1String("Via"), entry.raw);
    // A request that lacks one of them (answered 400 for it) gets a reply without it,
    // rather than an empty line that would not read back.
    if (hasHeader(QStringLiteral("to"))) appendHeaderLine(out, QLatin1String("To"), replyToValue(code));
    if (const auto from = getHeader(QStringLiteral("from")))
        appendHeaderLine(out, QLatin1String("From"), *from);
    if (const auto callId = getHeader(QStringLiteral("call-id")))
        appendHeaderLine(out, QLatin1String("Call-ID"), *callId);
    // Rebuilt from the parsed number and method instead of being copied from the raw line, unlike
    // From and Call-ID.
    if (hasHeader(QStringLiteral("cseq")))
        appendHeaderLine(out, QLatin1String("CSeq"),
                         QString::number(cseq) + QLatin1Char(' ') + cseqMethodName());
}

QByteArray IncomingRequest::statelessReplyText(int code, StatelessEnd end) const {
    if (code < 100 || code > 699)
        throw TypeError(QStringLiteral("Invalid status_code: ") + QString::number(code));
    QString out;
    out.reserve(512);
    appendReplyHead(out, code, reasonPhrase(code).value_or(QString()), false);
    // Only the length line is optional; the empty line below ends the header part in both forms.
    if (end == StatelessEnd::WithContentLength) out.append(QLatin1String("Content-Length: 0\r\n"));
    out.append(kCrlf);
    return out.toUtf8();
}

void IncomingRequest::reply(int code, const std::optional<QString>& reason, const QStringList& extraHeaders,
                            const std::optional<QString>& body, std::function<void()> onSuccess,
                            std::function<void()> onFailure) {
    // The checks that can throw come before any state changes, so a refused call leaves
    // finalReplyGiven as it was and hands nothing over.
    if (code < 100 || code > 699)
        throw TypeError(QStringLiteral("Invalid status_code: ") + QString::number(code));
    const QStringList extras = checkedExtraLines(extraHeaders);

    const auto transaction = server_transaction.lock();
    // Neither onSuccess nor onFailure is called on this path.
    if (!transaction) {
        Log::warning(logcat::ua(), QStringLiteral("reply() | no server transaction for the ") +
                                       cseqMethodName() + QStringLiteral(" request, response ") +
                                       QString::number(code) + QStringLiteral(" not sent"));
        return;
    }
    // Set before the handover, so code that runs inside receiveResponse already sees it.
    if (code >= 200) finalReplyGiven = true;

    QString out;
    out.reserve(1024);
    // Record-Route is copied for INVITE replies from 101 to 200: a 180 or 200 carries it, a 100,
    // 202 or 486 does not. An empty reason given by the caller is used as it is; the table applies
    // when none is given.
    appendReplyHead(out, code, reason ? *reason : reasonPhrase(code).value_or(QString()),
                    method == SipMethod::INVITE && code > 100 && code <= 200);

    bool extraContentType = false;
    for (const QString& line : extras) {
        out.append(line);
        out.append(kCrlf);
        // Compared in headerize form, so a caller's "content-type" also suppresses the default
        // added below.
        if (headerize(extraLineName(line).toString()) == QLatin1String("Content-Type"))
            extraContentType = true;
    }

    // OPTIONS gets both lines whatever the code, and the else keeps a 405 or 415 to OPTIONS from
    // writing one of them twice.
    if (method == SipMethod::OPTIONS) {
        appendHeaderLine(out, QLatin1String("Allow"), kAllowedMethods);
        appendHeaderLine(out, QLatin1String("Accept"), kAcceptedBodies);
    } else if (code == 405) {
        appendHeaderLine(out, QLatin1String("Allow"), kAllowedMethods);
    } else if (code == 415) {
        appendHeaderLine(out, QLatin1String("Accept"), kAcceptedBodies);
    }

    const bool hasBody = body && !body->isEmpty();
    // ua reads as null once the agent has ended, so it is tested before use and the reply can
    // still be built.
    appendHeaderLine(out, QLatin1String("Supported"),
                     supportedOptionTags(SupportedFor::Reply, method, ua && ua->contactHasGruu(), hasBody));

    QByteArray wire;
    if (hasBody) {
        // The sessions are the only repliers with a body, and theirs is SDP; a caller
        // that names its own Content-Type keeps it alone.
        if (!extraContentType)
            appendHeaderLine(out, QLatin1String("Content-Type"), QStringLiteral("application/sdp"));
        // Head and body are encoded separately so that the body's byte count is known before the
        // head is finished.
        const QByteArray bodyBytes = body->toUtf8();
        out.append(QLatin1String("Content-Length: "));
        out.append(QString::number(bodyBytes.size()));
        out.append(QLatin1String("\r\n\r\n"));
        wire = out.toUtf8();
        wire.append(bodyBytes);
    } else {
        out.append(QLatin1String("Content-Length: 0\r\n\r\n"));
        wire = out.toUtf8();
    }

    // The carrier has just its data filled in; status_code and the header map stay at their
    // defaults, which is why the code is passed separately.
    auto response = std::make_shared<IncomingMessage>();
    response->data = std::move(wire);
    transaction->receiveResponse(code, response, std::move(onSuccess), std::move(onFailure));
}

void IncomingRequest::reply_sl(int code) {
    // Checked before the transport, so a bad code throws even when nothing could be sent. This
    // path does not touch finalReplyGiven.
    if (code < 100 || code > 699)
        throw TypeError(QStringLiteral("Invalid status_code: ") + QString::number(code));
    if (!transport) {
        Log::warning(logcat::ua(), QStringLiteral("reply_sl() | the request has no transport, response ") +
                                       QString::number(code) + QStringLiteral(" not sent"));
        return;
    }

    transport->sendWire(statelessReplyText(code));
}

} // namespace calvoro::sip
