#pragma once

#include "support/dbus_session_fixture.h"
#include "support/service_process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace calvoro::testing {

// dunst, a real notification server, drawing on a given X display and serving a
// session bus of its own that this fixture starts (so nothing else on the program's
// bus sees it). Its context menu runs a stand-in for dmenu that picks the first
// line matching the pattern the test gives, as a user choosing a button would.
// Stopped by their pids.
class DunstFixture {
public:
    DunstFixture() = default;
    ~DunstFixture();
    DunstFixture(const DunstFixture&) = delete;
    DunstFixture& operator=(const DunstFixture&) = delete;

    // `display`: ":N" of a running X server. `menuPick`: a basic regular expression
    // (grep) for the context-menu line to choose, e.g. ",accept\]$".
    bool start(const QString& display, const QString& menuPick);
    // dunst on the bus at `busAddress` (which outlives it), its context menu the
    // script `menuProgram` (the lines offered on its input, the chosen one on its
    // output); a left click on a notice opens that menu.
    bool startOn(const QString& display, const QString& busAddress, const QByteArray& menuProgram);
    bool stop();
    bool isRunning() const { return _process.isRunning(); }
    const QString& error() const { return _error; }
    QString logTail(int lines = 40) const { return _process.logTail(lines); }

    // The bus dunst serves, for the application's connection.
    QString busAddress() const { return _busAddress; }
    // Runs dunstctl with `arguments` against this dunst; its output, or none (error()
    // set) when it failed.
    std::optional<QByteArray> dunstctl(const QStringList& arguments);
    // The lines the context menu was offered, as the stand-in received them.
    QString menuOffered() const;

private:
    bool _start(const QString& display, const QByteArray& menuProgram);

    std::unique_ptr<QTemporaryDir> _dir;
    QString _busAddress;
    DbusSessionFixture _bus;
    ServiceProcess _process;
    QString _display;
    QString _error;
};

// A PNG of the whole screen of `display` (GStreamer's ximagesrc). False, with the
// tool's output in `error`, when it failed.
bool grabScreen(const QString& display, const QString& path, QString* error = nullptr);

} // namespace calvoro::testing
