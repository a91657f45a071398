/*
 * Fetches a JSON object with a plain GET that cannot outlast its time limit. get() starts the
 * timer and the request side by side, both holding the same Completion, and goes on with whichever
 * settles it first. _handleResponse then turns an answer into an object or throws, and get() puts
 * its prefix before the text of either kind of failure.
 */
#include "app/services/update/api_utils.h"

#include "app/utils/completion.h"
#include "base/log.h"
#include "base/redact.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>

#include <variant>

namespace calvoro {

namespace {

// What the race between the answer and the time limit gives.
using UpdateOutcome = std::variant<HttpResponse, QString>;

// Runs the request and delivers its answer (or its failure) to `done`; started and
// not awaited, so a late answer after the time limit is dropped.
QCoro::Task<> _forward(NetworkAccess& network, HttpRequest request, Completion<UpdateOutcome> done) {
    // Nobody awaits this task, so an exception would go unseen; it is turned into a text outcome
    // that get() can throw.
    try {
        auto sent = network.send(std::move(request));
        HttpResponse answer = co_await std::move(sent);
        done.complete(std::move(answer));
    } catch (const std::exception& error) {
        done.complete(QString::fromUtf8(error.what()));
    }
}

} // namespace

QJsonObject ApiUtils::_handleResponse(const HttpResponse& answer) {
    // Statuses below 400 go on to the body checks, so a 204 with an empty body fails as not being
    // JSON.
    if (answer.status >= 400)
        throw ApiUtilsError(QStringLiteral("Error %1 - %2").arg(answer.status).arg(answer.decodedBody()));
    // Stateless makes a sequence cut off at the end of the body an error instead of holding it
    // back for a next chunk.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(answer.body);
    if (utf8.hasError()) throw ApiUtilsError(QStringLiteral("the answer is not UTF-8"));
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parse);
    if (parse.error != QJsonParseError::NoError)
        throw ApiUtilsError(QStringLiteral("the answer is not JSON: ") + parse.errorString());
    // An array such as [1] is valid JSON but is refused here.
    if (!document.isObject()) throw ApiUtilsError(QStringLiteral("the answer is not a JSON object"));
    return document.object();
}

QCoro::Task<QJsonObject> ApiUtils::get(NetworkAccess& network, TimerService& timers, QUrl address,
                                       int timeoutMs) {
    Completion<UpdateOutcome> done;
    const TimerId limit = timers.setTimeout(timeoutMs, [done, timeoutMs] {
        done.complete(QStringLiteral("no answer within %1 ms").arg(timeoutMs));
    });
    Log::debug(logcat::api(), QStringLiteral("GET ") + redactUrl(address));
    _forward(network, HttpRequest{"GET", address, {}, {}}, done);
    UpdateOutcome outcome = co_await done.wait();
    timers.clearTimeout(limit);
    // Catches its own throw as well as those of _handleResponse, so both get the prefix once: a
    // 404 with the body "gone" ends as "APIUtils (): Error 404 - gone".
    try {
        if (const QString* failure = std::get_if<QString>(&outcome)) throw ApiUtilsError(*failure);
        co_return _handleResponse(std::get<HttpResponse>(outcome));
    } catch (const ApiUtilsError& error) {
        throw ApiUtilsError(QStringLiteral("APIUtils (): ") + error.message());
    }
}

} // namespace calvoro
