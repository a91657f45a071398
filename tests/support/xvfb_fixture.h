#pragma once

#include "support/service_process.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace calvoro::testing {

// A private X server: `Xvfb -displayfd` picks a free display number and prints it, so
// parallel tests never share a display. Stopped by its pid.
class XvfbFixture {
public:
    XvfbFixture() = default;
    ~XvfbFixture();
    XvfbFixture(const XvfbFixture&) = delete;
    XvfbFixture& operator=(const XvfbFixture&) = delete;

    // Starts the server with one screen of `width` by `height` at 24 bits and waits
    // until it prints its display. False, with error() set, on failure.
    bool start(int width = 1280, int height = 1024);
    bool stop();
    bool isRunning() const { return _process.isRunning(); }

    // ":N", for DISPLAY.
    const QString& display() const { return _display; }
    const QString& error() const { return _error; }
    QString logTail(int lines = 40) const { return _process.logTail(lines); }

private:
    std::unique_ptr<QTemporaryDir> _dir;
    ServiceProcess _process;
    QString _display;
    QString _error;
};

} // namespace calvoro::testing
