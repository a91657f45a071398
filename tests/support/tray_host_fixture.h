#pragma once

#include "support/service_process.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace calvoro::testing {

// A system tray on a test's X server (XvfbFixture): `trayer`, a small panel at the
// top right that docks tray icons over XEmbed. Stopped by its pid.
class TrayHostFixture {
public:
    TrayHostFixture() = default;
    ~TrayHostFixture();
    TrayHostFixture(const TrayHostFixture&) = delete;
    TrayHostFixture& operator=(const TrayHostFixture&) = delete;

    // Starts trayer on `display` (":N") and waits until it owns the screen's tray
    // selection, so a client started after this finds a tray. False, with error() set,
    // on failure.
    bool start(const QString& display);
    bool stop();
    bool isRunning() const { return _process.isRunning(); }

    // An icon docked in the tray: its window's WM_CLASS instance name, where it is on
    // the screen, and whether it is mapped and so takes clicks.
    struct DockedIcon {
        QString name;
        QRect geometry;
        bool viewable = false;
    };
    // The icons docked in the tray now, one per icon.
    QList<DockedIcon> dockedIcons() const;

    const QString& error() const { return _error; }
    QString logTail(int lines = 40) const { return _process.logTail(lines); }

private:
    std::unique_ptr<QTemporaryDir> _dir;
    ServiceProcess _process;
    QString _display;
    QString _error;
};

// Whether some client owns the tray selection of the display's first screen.
bool trayOwned(const QString& display);

} // namespace calvoro::testing
