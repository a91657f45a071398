#pragma once

#include <QWidget>

namespace calvoro {

// The build's version across the bottom-right corner of its parent, over whatever the
// parent shows; it lets every press through.
class VersionRibbon final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kVersion = "5.05.09";

    explicit VersionRibbon(QWidget* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace calvoro
