#pragma once

#include "platform/notifications/desktop_notifier.h"

#include <QList>
#include <QStringList>

#include <map>

namespace calvoro::testing {

// A notifier that keeps the notices it was asked to show, and lets a test play the
// server: click a body, press a button, close a notice. `available` and `actions`
// stand for what the server can do; without actions, buttons and body clicks are
// left out as a real server would.
class FakeDesktopNotifier final : public DesktopNotifier {
public:
    QCoro::Task<bool> setup(QString appName, QString desktopEntry) override {
        setups.append(appName + QLatin1Char('|') + desktopEntry);
        co_return available;
    }
    bool isAvailable() const override { return available; }
    bool supportsActions() const override { return actions; }

    QCoro::Task<bool> show(DesktopNotice notice) override {
        if (!available) co_return false;
        if (!actions) {
            notice.actions.clear();
            notice.onClicked = nullptr;
        }
        shownNotices.append(notice);
        const QString identifier = notice.identifier;
        std::function<void()> onShown = notice.onShown;
        _shown[identifier] = std::move(notice);
        if (onShown) onShown();
        co_return true;
    }
    void close(const QString& identifier) override {
        closed.append(identifier);
        _shown.erase(identifier);
    }
    bool isShown(const QString& identifier) const override { return _shown.contains(identifier); }

    // The notice shown under `identifier`, or null.
    const DesktopNotice* shown(const QString& identifier) const {
        const auto found = _shown.find(identifier);
        return found == _shown.end() ? nullptr : &found->second;
    }
    // The server's reports. False when no such notice is shown.
    bool click(const QString& identifier) {
        const DesktopNotice* notice = shown(identifier);
        if (!notice || !notice->onClicked) return false;
        std::function<void()> clicked = notice->onClicked;
        clicked();
        return true;
    }
    bool pressAction(const QString& identifier, int index) {
        const DesktopNotice* notice = shown(identifier);
        if (!notice || index >= notice->actions.size() || !notice->onActionClicked) return false;
        std::function<void(int)> action = notice->onActionClicked;
        action(index);
        return true;
    }
    bool dismiss(const QString& identifier, NoticeCloseReason reason = NoticeCloseReason::Dismissed) {
        const auto found = _shown.find(identifier);
        if (found == _shown.end()) return false;
        std::function<void(NoticeCloseReason)> onClosed = found->second.onClosed;
        _shown.erase(found);
        if (onClosed) onClosed(reason);
        return true;
    }

    bool available = true;
    bool actions = true;
    QStringList setups;                // "appName|desktopEntry" per setup
    QList<DesktopNotice> shownNotices; // every show, in order
    QStringList closed;                // identifiers given to close()

private:
    std::map<QString, DesktopNotice> _shown;
};

} // namespace calvoro::testing
