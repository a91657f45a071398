#pragma once

#include "app/managers/notifications/call_notices.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace calvoro::testing {

// The call layer's notices, recorded: "call <name> <id> buttons|plain", "notice <title>
// | <body>", "remove <id>" in `calls`, with the click callbacks of the plain notices.
class RecordingCallNotices final : public CallNotices {
public:
    QCoro::Task<> createCallDesktopNotification(QString callerName, QString callId,
                                                bool withActionButtons = true) override {
        calls << QStringLiteral("call %1 %2 %3")
                     .arg(callerName, callId,
                          withActionButtons ? QStringLiteral("buttons") : QStringLiteral("plain"));
        co_return;
    }
    QCoro::Task<> createNotification(QString title, QString body, std::function<void()> onClick) override {
        calls << QStringLiteral("notice %1 | %2").arg(title, body);
        clicks.push_back(std::move(onClick));
        co_return;
    }
    void removeCallNotification(const QString& callId) override {
        calls << QStringLiteral("remove ") + callId;
    }

    QStringList calls;
    std::vector<std::function<void()>> clicks;
};

} // namespace calvoro::testing
